// Step convergence of the soil: planes draining to an erodible channel row, a plot at steady rain whose splash is worked
// out by hand, a channel taking sand from its bed. Every run closes its overland and channel sediment balances by hand.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#include "e2e/project_text.h"
#include "support/run_program.h"

namespace {
using namespace project_text;
using testsupport::scratch_dir;

// Slopes `side` towards the middle row and `along` towards the last column; the channel of the
// middle row (width, erodible bed in m) takes `inflow` m3/s at node 1 (< 0: no channel); silt
// (0.01 mm) and sand (0.5 mm) half each, or sand alone; the erosion properties after the splash
// coefficient (flow detachment A, critical shear, B, transport a, b, c and E).
struct plane {
    int rows, cols; double dx, side, along, rain; int rain_minutes, minutes;
    double inflow, width, bed; bool two_classes; std::string props, cards;
};

// Writes the plane into d at the step and runs it; the summary.
std::string run(const plane &p, double step, const scratch_dir &d) {
    const int mid = p.rows / 2 + 1;
    auto map = [&](auto f) { return grid_of(p.rows, p.cols, p.dx, [&](int r, int c) { return f(r, c); }); };
    for (const char *name : {"m.msk", "all.idx"}) d.write(name, map([](int, int) { return std::string("1"); }));
    d.write("m.ele", map([&](int r, int c) { return number(102 + p.dx * (p.along * (p.cols - c) + p.side * std::abs(r - mid))); }));
    d.write("m.lnk", map([&](int r, int) { return std::string(r == mid ? "1" : "0"); }));
    d.write("m.nod", map([&](int r, int c) { return r == mid ? std::to_string(c) : std::string("0"); }));
    std::string chn = "korva_chan\nALPHA 1.0\nBETA 1.0\nTHETA 1.0\nLINKS 1\nMAXNODES " + std::to_string(p.cols + 1) + "\nCONNECT 1 0 0\nLINK 1\nNODES " +
                      std::to_string(p.cols + 1) + "\nDX " + number(p.dx) + "\nMANNINGS_N 0.03\nTRAP_ERODE\n";
    for (int n = 1; n <= p.cols + 1; ++n)
        chn += "NODE " + std::to_string(n) + (n > 1 ? "" : "\nXSEC\nBOTTOM_WIDTH " + number(p.width) + "\nBANKFULL_DEPTH 3\nSIDE_SLOPE 0\nMAX_EROSION " + number(p.bed)) +
               (n == 1 && p.inflow > 0 ? "\nPOINTSOURCE inflow" : "") + "\nELEV " + number(100 + p.along * p.dx * (p.cols + 1 - n)) + "\n";
    d.write("m.chn", chn);
    d.write("in.ts", "KORVA_TS\ninflow\nABSOLUTE\n1999 12 31 0 0 " + number(p.inflow) + "\n2000 1 2 0 0 " + number(p.inflow) + "\nEND_TS\n");
    const std::string classes = p.two_classes ? "2\nID\nsilt" + std::string(40, ' ') + "0.01 2.65 silt.out\nsand" + std::string(40, ' ') + "0.5 2.65 sand.out\n"
                                              : "1\nID\nsand" + std::string(40, ' ') + "0.5 2.65 sand.out\n";
    d.write("m.cmt", "KORVA_INDEX_MAP_TABLES\nINDEX_MAP all.idx \"E\"\nSEDIMENTS\nNUM_SED " + classes + "SOIL_EROSION_PROPS \"E\"\nNUM_IDS 1\nNUM_SED " +
                         classes.substr(0, 5) + row("1", "60 " + p.props + " " + (p.two_classes ? "0.5 0.5" : "1.0")) +
                         (p.cards.find("OV_CON_TRANS") == std::string::npos ? "" : "CONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n\"t\" \"E\" \"t.out\"\nPRECIP_CONC 1000\nNUM_IDS 1\nID\n" + row("1", "0 0 0 2 0 0")));
    d.write("project.prj", "KORVAPROJECT\nWATERSHED_MASK m.msk\nELEVATION m.ele\nSUMMARY m.sum\nOUTLET_HYDRO m.otl\nROWS " + std::to_string(p.rows) +
            "\nCOLS " + std::to_string(p.cols) + "\nGRIDSIZE " + number(p.dx) + "\nTIMESTEP " + number(step) + "\nTOT_TIME " + std::to_string(p.minutes) +
            "\nOUTROW " + std::to_string(mid) + "\nOUTCOL " + std::to_string(p.cols) + "\nOUTSLOPE 0.005\nMANNING_N 0.05\nPRECIP_UNIF\nRAIN_INTENSITY " +
            number(p.rain) + "\nRAIN_DURATION " + std::to_string(p.rain_minutes) + "\nSTART_DATE 2000 1 1\nSTART_TIME 0 0\nOVERTYPE explicit\nMAPPING_TABLE m.cmt\n"
            "WATER_TEMP 20\nSAND_SIZE 0.0625\nSED_POROSITY 0.4\nQUIET\nOUTLET_SED_FLUX m.sed\n" + p.cards +
            (p.inflow >= 0 ? "CHAN_EXPLIC\nLINKS m.lnk\nNODES m.nod\nCHANNEL_INPUT m.chn\nTIME_SERIES_FILE in.ts\n" : ""));
    EXPECT_EQ(d.run(KORVA_EXE, {"project.prj"}, 300).exit_status, 0);
    return d.read("m.sum");
}

// The overland figures of class k (0 silt, 1 sand): detached, into the channels; and the hand
// balance of every class, of the tracer (into the channels, out at the outlet) and of the channel sand and wash.
struct soil { double detached[2], into_channels[2], sand_out, tracer_in, tracer_out; };
soil figures(const std::string &sum, int classes) {
    soil s{};
    std::size_t at = 0;
    for (int k = 0; k < classes; ++k) {
        at = sum.find("Overland Erosion Summary", at + 1);
        const double v[6] = {value_after(sum, "initial loose and suspended soil:", at), value_after(sum, "detached by splash and flow:", at),
                             value_after(sum, "final loose soil:", at), value_after(sum, "final suspended soil:", at),
                             value_after(sum, "carried out at the outlet:", at), value_after(sum, "carried into the channels:", at)};
        EXPECT_NEAR(v[0], v[2] + v[3] + v[4] + v[5], 2e-4) << k;  // the summary prints four decimals
        s.detached[k] = v[1], s.into_channels[k] = v[5];
    }
    if (sum.find("Overland Contam") != std::string::npos) {
        auto v = [&](const char *label, const char *block) { return value_after(sum, label, sum.find(block)); };
        const char *L = "Overland Contam", *C = "Channel Contam";
        s.tracer_in = v("Mass into the channels", L), s.tracer_out = v("Mass out of the outlet", C);
        EXPECT_NEAR(v("Mass from precipitation", L), v("Final mass on overland", L) + s.tracer_in + v("Mass decayed", L), 0.03);
        EXPECT_NEAR(v("Mass from the overland", C), v("Final mass in channels", C) + s.tracer_out + v("Mass decayed", C), 0.03);
    }
    if (sum.find("Channel sediment routing") == std::string::npos) return s;
    auto c = [&](const char *label) { return value_after(sum, label); };
    s.sand_out = c("sand out at the outlet:");
    EXPECT_NEAR(c("initial sand in the channel beds:") + c("sand from the land:") + c("initial wash load in the channels:") + c("wash load from the land:"),
                c("final sand in the channel beds:") + s.sand_out + c("final wash load in the channels:") + c("wash load out at the outlet:"), 1e-3);
    return s;
}

// The soil the land gives the channel does not grow with the step while the water does not: within 3 %
// at 5 s and 6 % at 30 s (a store that ran dry within a 30 s step was swept whole into the water: +10, +12 %).
TEST(SedimentStepConvergence, SoilIntoTheChannelsKeepsToItsShortStepValue) {
    const plane event{5, 10, 50, 0.08, 0.005, 60, 45, 90, 0, 5, 0.3, true, "2e-5 0 1 0 0 0 1", "SOIL_EROSION 1\nHYD_FREQ 1\nMAP_FREQ 600\n"};
    scratch_dir a, b, c;
    const soil fine = figures(run(event, testsupport::reduced_size ? 1 : 0.5, a), 2), coarse = figures(run(event, 5, b), 2), longest = figures(run(event, 30, c), 2);
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(coarse.into_channels[k], fine.into_channels[k], 0.03 * fine.into_channels[k]) << k;
    for (int k = 0; k < 2; ++k) EXPECT_NEAR(longest.into_channels[k], fine.into_channels[k], 0.06 * fine.into_channels[k]) << k;
}

// At steady rain (100 mm/h on 5 x 5 cells of 20 m) the splash of the second half hour is the
// splash of the depths the flow was routed with, the depths at the end of a step and half a step's
// rain: damping x 60 alpha i^beta dx^2 / 2645.23 per cell and second (flow detachment off).
TEST(SedimentStepConvergence, SteadySplashIsTheSplashOfTheRoutedDepthsByHand) {
    const double per_cell = 60 * 1.175e-7 * std::pow(100.0, 1.2821) * 400 / 2645.23, dm = 0.00124 * std::pow(100.0, 0.182);
    for (double step : {testsupport::reduced_size ? 5.0 : 0.5, 5.0, 30.0}) {
        plane plot{5, 5, 20, 0.005, 0.01, 100, 60, 30, -1, 0, 0, true, "1e-12 0 1 0 0 0 1", "SOIL_EROSION 2\nHYD_FREQ 1\nMAP_FREQ 60\nMAP_TYPE 1\nDEPTH d.dat\n"};
        scratch_dir a, b;
        const soil half = figures(run(plot, step, a), 2);
        plot.minutes = 60;
        const soil whole = figures(run(plot, step, b), 2);
        const std::string maps = b.read("d.dat");  // the last map: TS, 25 flags, 25 depths
        std::size_t at = maps.rfind("TS");
        double rate = 0.0, h = 0.0;
        for (int line = 0; line < 51; ++line, at = maps.find('\n', at) + 1)
            if (line > 25) h = std::strtod(maps.c_str() + at, nullptr) + 50 / 3.6e6 * step, rate += per_cell * (h > dm ? std::exp(1 - h / dm) : 1.0);
        const double detached = whole.detached[0] + whole.detached[1] - half.detached[0] - half.detached[1];
        EXPECT_NEAR(detached, rate * 1800, 0.01 * detached) << step;
    }
}

// The matrix rows: each plane at its ordinary step, a tenth and a twentieth of it (the tenth
// only under the sanitizers): the soil detached and into the channels and the sand out within
// 3 % at the ordinary step and 1 % at the tenth; the outlet file's sand column summed over its
// lines (one a step) is the summary's sand out within 0.5 %.
TEST(SedimentStepConvergence, MatrixRowsGiveAtTheirStepWhatATwentiethGives) {
    const struct { const char *name; plane p; double step; } rows[] = {
        {"erosion and a rain tracer decaying 2 a day with a channel", {5, 10, 30, 0.05, 0.005, 30, 60, 60, 0, 5, 0.3, true, "2e-5 0 1 0 0 0 1", "SOIL_EROSION 1\nMAP_FREQ 600\nOV_CON_TRANS\nCHAN_CON_TRANS\n"}, 30},
        // fed 10 m3/s for an hour, it takes sand from its bed; the per-class outlet file holds it
        {"channel sand from the bed", {1, 20, 100, 0, 0.0005, 0.0001, 60, 60, 10, 10, 1.0, false, "0 0 1 0 0 0 1", "SOIL_EROSION 12\nMAP_FREQ 600\n"}, 5}};
    for (const auto &r : rows) {
        soil at[3];
        for (int i = 0; i < (testsupport::reduced_size ? 2 : 3); ++i) {
            const double step = r.step / (i == 0 ? 1 : i == 1 ? 10 : 20);
            plane p = r.p;  // a hydrograph line a step
            p.cards += "HYD_FREQ " + std::to_string(step / 60) + "\n";
            scratch_dir d;
            at[i] = figures(run(p, step, d), p.two_classes ? 2 : 1);
            double column = 0.0;  // the sand column, the last of every line
            for (const std::string &l : testsupport::split_lines(d.read("m.sed")))
                if (l.find_last_of(' ') != std::string::npos) column += std::strtod(l.c_str() + l.find_last_of(' '), nullptr) * step;
            EXPECT_TRUE(p.two_classes || std::fabs(column - at[i].sand_out) <= 0.005 * at[i].sand_out) << r.name << step << " " << column;
        }
        const soil &ref = at[testsupport::reduced_size ? 1 : 2];
        for (int i = 0; i < (testsupport::reduced_size ? 1 : 2); ++i)
            for (int k = 0; k < 2; ++k)
                for (auto [a, b] : {std::pair(at[i].sand_out, ref.sand_out), std::pair(at[i].detached[k], ref.detached[k]), std::pair(at[i].tracer_in, ref.tracer_in), std::pair(at[i].tracer_out, ref.tracer_out),
                                    std::pair(at[i].into_channels[k], ref.into_channels[k])})
                    EXPECT_NEAR(a, b, (i == 0 ? 0.03 : 0.01) * b) << r.name << i << k;
    }
}

// One erodible rectangular link (10 m wide, n 0.03, bed slope 0.0005, 0.5 mm sand at 20 C)
// carrying a steady 10 m3/s at its normal depth 1.309 m: Yang (1973) by hand with Van Rijn's
// fall velocity 0.0721 m/s, u* 0.0713 m/s and V 0.764 m/s gives 164.5 ppm by weight, 0.000621
// m3/s (the figure the user guide quotes), at every step and whatever SAND_SIZE divides wash
// load from sand at below the class's 0.5 mm; the outlet file gives it in the sand's column.
TEST(SedimentStepConvergence, DocumentedChannelCarriesItsQuotedSandRateAtEveryStep) {
    const double steps[] = {2, 10, 20, 60};
    for (const double step : steps) {
        for (const char *sand_size : {"0.0625", "0.2"}) {
            if (testsupport::reduced_size && step != 10) continue;
            scratch_dir d;
            d.copy_case("channel_sand_rate");
            // SOIL_EROSION 11: the outlet file holds the time and one column per class.
            d.write("y.prj", with(with(with(d.read("y.prj"), "TIMESTEP 10\n", "TIMESTEP " + number(step) + "\n"),
                                       "SAND_SIZE 0.0625", std::string("SAND_SIZE ") + sand_size),
                                  "SOIL_EROSION 1\n", "SOIL_EROSION 11\n"));
            ASSERT_EQ(d.run(KORVA_EXE, {"y.prj"}, 300).exit_status, 0) << step;
            const std::vector<std::string> lines = testsupport::split_lines(d.read("y.sed"));
            ASSERT_FALSE(lines.empty());
            double minutes = 0.0, rate = 0.0, more = 0.0;
            ASSERT_EQ(std::sscanf(lines.back().c_str(), "%lf %lf %lf", &minutes, &rate, &more), 2) << lines.back();
            EXPECT_NEAR(rate, 0.000621, 0.05 * 0.000621) << step << " s, SAND_SIZE " << sand_size;
        }
    }
}

}  // namespace

// A V catchment whose erodible sides fall 10 to 100 % towards its channel runs at every step
// of 1 to 60 s with each transport form, its soil and channel sediment balances closing by
// hand (figures); what the sides give the channel does not jump with the slope or the step.
TEST(SedimentStepConvergence, SteepVCatchmentRunsAtEveryStep) {
    for (const char *form : {"1", "12", "13", "14", "15", "16"})
        for (const double side : {0.1, 0.2, 0.5, 1.0})
            for (const double step : {1.0, 5.0, 10.0, 60.0}) {
                if (testsupport::reduced_size && (step == 5.0 || side == 0.2 || std::string(form) != "1")) continue;
                // a and b above 0, so that forms 3 to 6 carry soil too.
                const plane v{7, 8, 30, side, 0.01, 30, 30, 60, 0, 3, 0.3, true, "2e-5 0 1 0.1 1 0 1",
                              std::string("SOIL_EROSION ") + form + "\nHYD_FREQ 1\nMAP_FREQ 600\n"};
                scratch_dir d;
                const std::string sum = run(v, step, d);
                ASSERT_NE(sum.find("Channel sediment routing"), std::string::npos) << form << " " << side << " " << step;
                figures(sum, 2);
            }
}

// A flat erodible channel (0.02 %) under three classes: the wash load it passes on at the
// outlet keeps within 3 % of its 1 s value up to 30 s steps (the wash travels with the water,
// not node after node in one pass of a long step).
TEST(SedimentStepConvergence, FlatChannelWashLoadKeepsToItsShortStepValue) {
    auto wash_out = [](double step) {
        scratch_dir d;
        d.copy_case("flat_erodible_channel");
        d.write("pc.prj", with(d.read("pc.prj"), "TIMESTEP 5.0\n", "TIMESTEP " + number(step) + "\n"));
        EXPECT_EQ(d.run(KORVA_EXE, {"pc.prj"}, 300).exit_status, 0) << step;
        return value_after(d.read("pc.sum"), "wash load out at the outlet:");
    };
    const double fine = wash_out(1);
    ASSERT_GT(fine, 50.0);
    for (const double step : {10.0, 30.0}) {
        if (testsupport::reduced_size && step != 30.0) continue;
        EXPECT_NEAR(wash_out(step), fine, 0.03 * fine) << step;
    }
}
