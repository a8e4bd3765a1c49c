// Contaminants at every overland scheme and at steps from 1 s to a minute, against
// outside truths: a rain tracer of uniform concentration keeps it in every cell, at
// the outlet and in the infiltrated water; first-order decay on the land under rain
// and in a still channel lake follows its closed form; dispersion up to its
// documented bound keeps the mass the land pool released and mixes it without
// overshoot; a point input into a dry channel and the largest channel decay run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/channel_lake_plane.h"
#include "e2e/project_text.h"
#include "support/run_program.h"

namespace {

using namespace project_text;
using testsupport::scratch_dir;

const std::vector<double> steps =
    testsupport::reduced_size ? std::vector<double>{5.0, 60.0} : std::vector<double>{1.0, 5.0, 30.0, 60.0};

std::string plane_map(int n, const std::string &v) {
    return grid_of(n, n, 10.0, [&](int, int) { return v; });
}

std::string contaminant_table(const std::string &extra_tables, const std::string &values, int ids = 1,
                              const std::string &second = "") {
    return "KORVA_INDEX_MAP_TABLES\nINDEX_MAP c.idx \"C\"\n" + extra_tables +
           "CONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n\"tracer\" \"C\" \"tracer.out\"\nPRECIP_CONC 1000\nNUM_IDS " +
           std::to_string(ids) + "\nID\n" + row("1", values) + (ids > 1 ? row("2", second) : "");
}

std::string project(int n, int out_row, int out_col, const std::string &scheme, double step, const std::string &cards) {
    return "KORVAPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nSUMMARY p.sum\nOUTLET_HYDRO p.otl\nROWS " +
           std::to_string(n) + "\nCOLS " + std::to_string(n) + "\nGRIDSIZE 10\nSTART_DATE 2021 7 12\n"
           "START_TIME 14 0\nHYD_FREQ 5\nOUTROW " + std::to_string(out_row) + "\nOUTCOL " + std::to_string(out_col) +
           "\nQUIET\nPRECIP_UNIF\nOVERTYPE " + scheme + "\nOV_CON_TRANS\nMAPPING_TABLE map.cmt\nTIMESTEP " +
           number(step) + "\n" + cards;
}

// The values of the per-time maps conc.01, conc.02, ... (six header lines each).
std::vector<double> map_values(const scratch_dir &d, int n) {
    std::vector<double> v;
    for (int m = 1; m < 100; ++m) {
        char name[16];
        std::snprintf(name, sizeof name, "conc.%02d", m);
        if (!d.exists(name)) break;
        const std::vector<std::string> lines = testsupport::split_lines(d.read(name));
        for (std::size_t l = 6; l < lines.size() && l < 6 + static_cast<std::size_t>(n); ++l) {
            const char *p = lines[l].c_str();
            for (char *end = nullptr;; p = end) {
                const double x = std::strtod(p, &end);
                if (end == p) break;
                v.push_back(x);
            }
        }
    }
    return v;
}

class ConstituentStepMatrix : public testing::TestWithParam<const char *> {
protected:
    std::string scheme() const { return std::string(GetParam()) == "adepc" ? "ade-pc" : GetParam(); }
};

// A 5 x 5 plane of 10 m draining to (5,3) (5 % across, 2 % down), n 0.02, 100 mm/h for
// 30 minutes of rain at 1000 g/m3, an hour; without infiltration and under Green and
// Ampt. Every drop is rain that brought 1000 g/m3: every wet cell of every 5-minute
// map and the outlet's concentration stay within 0.5 % of it, the outlet carries
// 1 kg per m3 of its discharge and the soil 1 kg per m3 it took, nothing decays and
// the balance closes.
TEST_P(ConstituentStepMatrix, UniformRainTracerKeepsItsConcentrationEverywhereAtEveryStep) {
    for (bool infiltration : {false, true})
        for (double step : steps) {
            SCOPED_TRACE(scheme() + (infiltration ? " with infiltration at " : " at ") + number(step) + " s");
            scratch_dir d;
            d.write("mask.asc", plane_map(5, "1"));
            d.write("c.idx", plane_map(5, "1"));
            d.write("elev.asc", grid_of(5, 5, 10.0, [](int r, int c) {
                        return number(10.0 + 0.5 * std::abs(c - 3) + 0.2 * (5 - r));
                    }));
            const std::string soil =
                "GREEN_AMPT_INFILTRATION \"C\"\nNUM_IDS 1\nID DESCRIPTION KS PSI POROSITY PORE_INDEX RESIDUAL "
                "FIELD_CAPACITY\n" + row("1", "1.0 11.0 0.45 0.25 0.03 0.25") +
                "GREEN_AMPT_INITIAL_SOIL_MOISTURE \"C\"\nNUM_IDS 1\nID DESCRIPTION MOISTURE\n" + row("1", "0.20");
            d.write("map.cmt", contaminant_table(infiltration ? soil : "", "0 0 0 0 0 0"));
            d.write("p.prj", project(5, 5, 3, scheme(), step,
                                     "MANNING_N 0.02\nTOT_TIME 60\nMAP_FREQ 5\nOUTSLOPE 0.05\nRAIN_INTENSITY 100\n"
                                     "RAIN_DURATION 30\nOV_CON_MAP conc\n" +
                                         std::string(infiltration ? "GREEN_AMPT\n" : "")));
            const testsupport::program_result r = d.run(KORVA_EXE, {"p.prj"});
            ASSERT_EQ(r.exit_status, 0) << r.out;
            const std::vector<double> cells = map_values(d, 5);
            ASSERT_EQ(cells.size(), 13u * 25u);
            int wet = 0;
            for (double c : cells)
                if (c != 0.0) {
                    ++wet;
                    EXPECT_NEAR(c, 1000.0, 5.0);
                }
            EXPECT_GT(wet, 6 * 25);
            int outlet = 0;
            for (const std::string &l : testsupport::split_lines(d.read("tracer.out"))) {
                double t = 0.0, c = 0.0, m = 0.0;
                if (std::sscanf(l.c_str(), "%lf %lf %lf", &t, &c, &m) != 3 || c == 0.0) continue;
                ++outlet;
                EXPECT_NEAR(c, 1000.0, 5.0) << "outlet at " << t;
            }
            EXPECT_GT(outlet, 6);
            const std::string sum = d.read("p.sum");
            const double out = value_after(sum, "Mass out of the watershed"), water = value_after(sum, "Total discharge:");
            EXPECT_GT(water, 20.0);
            EXPECT_NEAR(out, water, 0.005 * water + 0.01);
            if (infiltration) {
                const double soil_water = value_after(sum, "Total infiltration:");
                EXPECT_GT(soil_water, 10.0);
                EXPECT_NEAR(value_after(sum, "Mass infiltrated"), soil_water, 0.005 * soil_water + 0.01);
            }
            EXPECT_EQ(value_after(sum, "Mass decayed"), 0.0);
            EXPECT_LT(std::fabs(value_after(sum, "Contam mass balance error")), 0.01);
        }
}

// A flat 5 x 5 plane under 36 mm/h (r = 1e-5 m/s) at 1000 g/m3 for 30 minutes, the
// tracer decaying at k = 480 and 1440 per day: dM/dt = r A C - k M, so the land holds
// r A C / k (1 - exp(-k T)) at the rain's end, 4.500 and 1.500 kg, within 1 % at every
// step (the outlet's slope of 1e-6 lets a trace go).
TEST_P(ConstituentStepMatrix, DecayUnderRainFollowsItsClosedFormAtEveryStep) {
    for (double per_day : {480.0, 1440.0})
        for (double step : steps) {
            SCOPED_TRACE(scheme() + " at " + number(step) + " s, k " + number(per_day) + " per day");
            scratch_dir d;
            d.write("mask.asc", plane_map(5, "1"));
            d.write("c.idx", plane_map(5, "1"));
            d.write("elev.asc", plane_map(5, "10.0"));
            d.write("map.cmt", contaminant_table("", "0 0 0 " + number(per_day) + " 0 0"));
            d.write("p.prj", project(5, 5, 3, scheme(), step,
                                     "MANNING_N 0.05\nTOT_TIME 30\nMAP_FREQ 60\nOUTSLOPE 0.000001\n"
                                     "RAIN_INTENSITY 36\nRAIN_DURATION 30\n"));
            const testsupport::program_result r = d.run(KORVA_EXE, {"p.prj"});
            ASSERT_EQ(r.exit_status, 0) << r.out;
            const double k = per_day / 86400.0, law = 1e-5 * 2500.0 * 1000.0 / k * -std::expm1(-k * 1800.0) / 1000.0;
            const std::string sum = d.read("p.sum");
            EXPECT_NEAR(value_after(sum, "Final mass on overland"), law, 0.01 * law);
            EXPECT_LT(std::fabs(value_after(sum, "Contam mass balance error")), 0.01);
        }
}

// A flat 7 x 7 plane under 0.1 m of still water; the centre cell's land pool releases
// 1 kg and dispersion alone (1, 10 and 1000 m2/s, the documented bound) spreads it for
// 30 minutes: what was released stays on the land or left through the outlet's trace,
// nothing decays, and the end map lies between 0 and the well-mixed 1000 g / 490 m3
// (2.04 g/m3), as the diffusion equation's solution does.
TEST_P(ConstituentStepMatrix, DispersionUpToItsBoundKeepsTheMassAndMixesWithoutOvershoot) {
    for (const char *dispersion : {"1", "10", "1000"})
        for (double step : steps) {
            SCOPED_TRACE(scheme() + " at " + number(step) + " s, D " + dispersion);
            scratch_dir d;
            d.write("mask.asc", plane_map(7, "1"));
            d.write("elev.asc", plane_map(7, "10.0"));
            d.write("h0.asc", plane_map(7, "0.1"));
            d.write("c.idx", grid_of(7, 7, 10.0, [](int r, int c) { return std::string(r == 4 && c == 4 ? "2" : "1"); }));
            d.write("map.cmt", contaminant_table("", std::string("0 0 0 0 0 ") + dispersion, 2,
                                                 std::string("48 1000 0 0 0 ") + dispersion));
            d.write("p.prj", project(7, 7, 4, scheme(), step,
                                     "MANNING_N 0.05\nTOT_TIME 30\nMAP_FREQ 30\nOUTSLOPE 0.000001\n"
                                     "RAIN_INTENSITY 1e-9\nRAIN_DURATION 1\nOV_INIT_DEPTH h0.asc\nOV_MASS_LOAD 1\n"
                                     "OV_CON_MAP conc\n"));
            const testsupport::program_result r = d.run(KORVA_EXE, {"p.prj"});
            ASSERT_EQ(r.exit_status, 0) << r.out;
            const std::string sum = d.read("p.sum");
            const double released = value_after(sum, "Mass taken up");
            EXPECT_NEAR(released, 1.0, 0.01);
            EXPECT_NEAR(value_after(sum, "Final mass on overland") + value_after(sum, "Mass out of the watershed"),
                        released, 0.011);
            EXPECT_EQ(value_after(sum, "Mass decayed"), 0.0);
            const std::vector<double> end = map_values(d, 7);
            ASSERT_GE(end.size(), 49u);
            for (std::size_t i = end.size() - 49; i < end.size(); ++i) {
                EXPECT_GE(end[i], 0.0);
                EXPECT_LE(end[i], 2.04 * 1.01);
            }
        }
}

INSTANTIATE_TEST_SUITE_P(StepConvergence, ConstituentStepMatrix, testing::Values("explicit", "ade", "adepc"));

// The channel-lake plane: a still lake of 10 m3 at 1000 g/m3 decaying 300 per day for
// 10 minutes holds 10 exp(-k t) = 1.245 kg within 1 % at every step. A point input of
// 0.3 m3/s at 500 g/m3 into the dry channel runs for 30 minutes at every step and
// brings 270 kg, all in the channel, the lake or out of it; so does a point input of
// 0.01 m3/s decaying at 10000 per day (the documented bound), which all decays but
// for what the water holds.
TEST(StepConvergenceChannelConstituents, LakeDecayFollowsItsClosedFormAndPointInputsRunAtEveryStep) {
    const auto write = [](const scratch_dir &d, double step, const std::string &cards, const std::string &minimum) {
        channel_lake_plane::write(d);
        d.write("p.chn", with(d.read("p.chn"), "MINWSE 9.9", "MINWSE " + minimum));
        d.write("c.idx", channel_lake_plane::map([](int, int) { return std::string("1"); }));
        d.write("map.cmt", "KORVA_INDEX_MAP_TABLES\nINDEX_MAP c.idx \"L\"\nCONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n"
                           "\"Tracer\" \"L\" \"tracer.out\"\nPRECIP_CONC 0\nNUM_IDS 1\nID\n" +
                               row("1", "0 0 0 0 0 0"));
        d.write("p.prj", "KORVAPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nMANNING_N 0.05\nSUMMARY p.sum\n"
                         "OUTLET_HYDRO p.otl\nROWS 5\nCOLS 5\nGRIDSIZE 10\nSTART_DATE 2021 7 12\nSTART_TIME 14 0\n"
                         "HYD_FREQ 5\nMAP_FREQ 60\nOUTROW 5\nOUTCOL 3\nOUTSLOPE 0.01\nOVERTYPE explicit\nQUIET\n"
                         "CHAN_EXPLIC\nLINKS links.asc\nNODES nodes.asc\nCHANNEL_INPUT p.chn\nPRECIP_UNIF\n"
                         "RAIN_INTENSITY 1e-9\nRAIN_DURATION 1\nCHAN_CON_TRANS\nMAPPING_TABLE map.cmt\nOV_CON_TRANS\n"
                         "TIMESTEP " + number(step) + "\n" + cards);
    };
    const double k = 300.0 / 86400.0, law = 10.0 * std::exp(-k * 600.0);
    for (double step : steps) {
        SCOPED_TRACE(number(step) + " s");
        {
            scratch_dir d;
            write(d, step, "TOT_TIME 10\nINIT_CHAN_CONC 1000\nCHAN_DECAY_COEF 300\n", "10.1");
            const testsupport::program_result r = d.run(KORVA_EXE, {"p.prj"});
            ASSERT_EQ(r.exit_status, 0) << r.out;
            EXPECT_NEAR(value_after(d.read("p.sum"), "Final mass in lakes"), law, 0.01 * law);
        }
        for (const auto &[input, decay] : {std::pair<const char *, const char *>{"0.3", "0"}, {"0.01", "10000"}}) {
            scratch_dir d;
            d.write("cin.txt", std::string("1\n1 1 ") + input + " 500\n");
            write(d, step, std::string("TOT_TIME 30\nCHAN_CON_INPUT cin.txt\nCHAN_DECAY_COEF ") + decay + "\n", "9.9");
            const testsupport::program_result r = d.run(KORVA_EXE, {"p.prj"});
            ASSERT_EQ(r.exit_status, 0) << input << "\n" << r.out;
            const std::string sum = d.read("p.sum");
            const std::string c = sum.substr(sum.find("Channel Contaminant Transport Summary for Contaminant"));
            const double in = std::atof(input) * 500.0 * 1800.0 / 1000.0;
            EXPECT_NEAR(value_after(c, "Mass from point sources"), in, 0.01) << input;
            const double kept = value_after(c, "Final mass in channels") + value_after(c, "Final mass in lakes") +
                                value_after(c, "Mass out of the outlet");
            const double decayed = value_after(c, "Mass decayed") + value_after(c.substr(c.find("Lake Contaminant")), "Mass decayed");
            EXPECT_NEAR(kept + decayed, in, 0.03 + 1e-4 * in) << input;
            // All has decayed but what the water holds at the rate's e-fold time
            // (1 / k = 8.64 s of the input) and, as a channel step decays what the
            // water held at its start, what came in over the last step.
            if (std::string(decay) != "0") {
                EXPECT_LE(decayed, in);
                EXPECT_GE(decayed, in - std::atof(input) * 0.5 * (8.64 + step) - 0.01);
            }
            EXPECT_EQ(value_after(c, "Mass added by the clean-up"), 0.0);
        }
    }
}

}  // namespace
