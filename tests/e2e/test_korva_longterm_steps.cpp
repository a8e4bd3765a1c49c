// Long-term runs of a 7 x 5 plane of 50 m cells (silt loam, Ks 0.3 cm/h) at time steps
// that divide the hour and at steps that do not: the hourly weather, ET, melt, Richards and
// Sacramento clocks keep to their hours whatever the step, and every turn's infiltration is
// booked to the event block that holds it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/project_text.h"
#include "support/run_program.h"

namespace {

using project_text::value_after;

struct totals {
    double rain, et, infiltrated, outlet;
    std::string last_weather_line;
    std::size_t weather_lines, hydrograph_lines;
};

const char *const richards_cards =
    "INF_RICHARDS\nRICHARDS_C_OPTION brooks\nSOIL_TYPE_MAP lt.idx\nSOIL_LAYER_INPUT_FILE soil.tab\nSOIL_MOIST_DEPTH 0.6\n";

// The plane (tests/data/longterm_any_step) at `step` seconds with the given cards, rain and
// weather files; `sum` gets the summary.
testsupport::program_result run_plane(const std::string &cards, const std::string &gag, const std::string &qar, int step,
                                      std::string &sum, std::string *evap_out = nullptr, bool slow_soil = false,
                                      std::string *hydrograph = nullptr, bool long_term = true) {
    testsupport::scratch_dir d;
    d.copy_case("longterm_any_step");
    if (slow_soil) d.write("lt.cmt", project_text::with(d.read("lt.cmt"), " 0.3 16.7", " 0.03 16.7"));
    d.write("project.prj", "KORVAPROJECT\nWATERSHED_MASK lt.msk\nELEVATION lt.ele\nMAPPING_TABLE lt.cmt\nSUMMARY lt.sum\nOUTLET_HYDRO lt.otl\n"
                           "ROWS 7\nCOLS 5\nGRIDSIZE 50.0\nTIMESTEP " + std::to_string(step) +
                           "\nHYD_FREQ 15\nMAP_FREQ 100000\nOUTROW 7\nOUTCOL 3\nOUTSLOPE 0.02\nOVERTYPE explicit\nPRECIP_FILE " + gag +
                           "\nRAIN_THIESSEN\nROUGHNESS\nQUIET\n" + cards +
                           (long_term ? "LONG_TERM\nHMET_QAR " + qar + "\nET_CALC_PENMAN\nLATITUDE 40.0\nLONGITUDE 105.0\nGMT -7\nEVENT_MIN_Q 0.03\n"
                                      : std::string("TOT_TIME 360\n")));
    const testsupport::program_result r = d.run(KORVA_EXE, {"project.prj"}, 120);
    sum = d.read("lt.sum");
    if (evap_out) *evap_out = d.read("evap_out");
    if (hydrograph) *hydrograph = d.read("lt.otl");
    return r;
}

// The run's totals, its balance closed by hand over every store and flow it prints.
totals run_totals(const std::string &cards, const std::string &gag, const std::string &qar, int step, bool slow_soil) {
    std::string sum, evap, otl;
    const testsupport::program_result r = run_plane(cards, gag, qar, step, sum, &evap, slow_soil, &otl);
    EXPECT_EQ(r.exit_status, 0) << cards << step << r.out;
    const std::size_t at = sum.find("SIMULATION TOTALS");
    const auto total = [&](const char *label) {
        const double v = value_after(sum, label, std::strstr(label, "(m3)") ? 0 : at);
        return std::isnan(v) ? 0.0 : v;
    };
    double balance = 0.0;
    for (const char *l : {"Initial surface volume:", "Initial soil water volume:", "Total precipitation:", "Initial subsurface storage (m3):",
                          "Water added by the moisture limits:", "-Drained through the column bottoms:",
                          "-Final surface volume:", "-Final soil water volume:", "-Final snow volume:", "-Final Sacramento runoff in transit:",
                          "-Final volume of subsurface water (m3):", "-AET calculated by Sacramento (m3):", "-Total evaporation:",
                          "-Total recharge:", "-Total discharge:"})
        balance += *l == '-' ? -total(l + 1) : total(l);
    EXPECT_NEAR(balance, 0.0, 0.05) << cards << step << sum;
    const std::vector<std::string> lines = testsupport::split_lines(evap);
    return {total("Total precipitation:"), total("Total evaporation:") + total("AET calculated by Sacramento (m3):"),
            total("Total infiltration:"), total("Total discharge:") + total("Final Sacramento runoff in transit:"),
            lines.empty() ? std::string() : lines.back().substr(0, 16), lines.size(), testsupport::split_lines(otl).size()};
}

}  // namespace

// One 40 mm storm after 35 h of sunny weather (the snow row: 40 mm of snow, a thaw from
// 36 h, rain at 60 h), run at 10 s and at steps that do and do not divide the hour: each
// closes its balance, ends, writes an evap_out line for every weather hour it ran and an
// outlet line every 15 minutes, and gives
// the ET, infiltration and outlet volume of the 10 s run within 1 % of the precipitation.
TEST(KorvaLongTermEquivalence, EveryTimeStepGivesWhatTenSecondsGive) {
    const struct { const char *name, *cards, *gag, *qar; bool slow_soil; } rows[] = {
        {"redistribution", "MOISTURE\nINF_REDIST\n", "storm.gag", "sunny.qar", false},
        {"Richards", richards_cards, "storm.gag", "sunny.qar", false},
        {"snow", "MOISTURE\nINF_REDIST\n", "snow.gag", "snow.qar", true},
        {"Sacramento", "MOISTURE\nINF_REDIST\nSACRAMENTO lt.sac\n", "storm.gag", "sunny.qar", false},
    };
    const std::vector<int> steps = testsupport::reduced_size ? std::vector<int>{13} : std::vector<int>{5, 7, 13, 30, 47, 60};
    for (const auto &row : rows) {
        const totals ten = run_totals(row.cards, row.gag, row.qar, 10, row.slow_soil);
        ASSERT_GT(ten.rain, 3499.0) << row.name;
        ASSERT_GT(ten.weather_lines, 36u) << row.name;
        for (int step : steps) {
            const totals t = run_totals(row.cards, row.gag, row.qar, step, row.slow_soil);
            const std::string tag = std::string(row.name) + " at " + std::to_string(step) + " s";
            EXPECT_NEAR(t.rain, ten.rain, 0.01) << tag;
            EXPECT_NEAR(t.et, ten.et, 0.01 * ten.rain) << tag;
            EXPECT_NEAR(t.infiltrated, ten.infiltrated, 0.01 * ten.rain) << tag;
            EXPECT_NEAR(t.outlet, ten.outlet, 0.01 * ten.rain) << tag;
            EXPECT_EQ(t.weather_lines, ten.weather_lines) << tag;
            EXPECT_EQ(t.last_weather_line, ten.last_weather_line) << tag;
            EXPECT_EQ(t.hydrograph_lines, ten.hydrograph_lines) << tag;  // one every HYD_FREQ minutes
        }
    }
}

// The storm of 20 mm/h for 2 h as an event and inside a long-term run whose weather (no
// evaporation) starts 3 h before it agree within 0.5 % of the rain in infiltration and outlet volume
// and within 0.5 % in peak, at steps that do not divide the hour.
TEST(KorvaLongTermEquivalence, AStormGivesWhatItGivesAsAnEventAtStepsNotDividingTheHour) {
    const std::vector<int> steps = testsupport::reduced_size ? std::vector<int>{13} : std::vector<int>{7, 13, 47};
    for (const char *cards : {"MOISTURE\nINF_REDIST\n", richards_cards})
        for (int step : steps) {
            std::string sum;
            double figures[2][3];
            for (int long_term = 0; long_term < 2; ++long_term) {
                EXPECT_EQ(run_plane(cards, "storm.gag", "wet_lead.qar", step, sum, nullptr, false, nullptr, long_term).exit_status, 0);
                const std::size_t k = sum.find("SIMULATION SUMMARY");
                figures[long_term][0] = value_after(sum, "volume of infiltrated water:", k);
                figures[long_term][1] = value_after(sum, "volume of discharge:", k);
                figures[long_term][2] = value_after(sum, "Event peak discharge (cubic meters per second):", k);
            }
            EXPECT_GT(figures[0][0], 2000.0) << cards << step;
            EXPECT_NEAR(figures[1][0], figures[0][0], 17.5) << cards << step;
            EXPECT_NEAR(figures[1][1], figures[0][1], 17.5) << cards << step;
            EXPECT_NEAR(figures[1][2], figures[0][2], 0.005 * figures[0][2]) << cards << step;
        }
}

// Three touching storms (12:07-12:43, 12:43-13:19, 13:19-13:55) as three events of a Richards
// run: each event starts with the surface water the one before ended with, and the run's
// infiltration printed at each event's start grows by the infiltration of the event before.
TEST(KorvaLongTermStorms, TouchingRichardsStormsBookEveryTurnToItsEvent) {
    const std::vector<int> steps = testsupport::reduced_size ? std::vector<int>{60} : std::vector<int>{5, 13, 30, 60};
    for (int step : steps) {
        std::string sum;
        EXPECT_EQ(run_plane(richards_cards, "touching.gag", "wet.qar", step, sum).exit_status, 0) << step;
        std::vector<std::size_t> blocks;
        for (std::size_t k = sum.find("SIMULATION SUMMARY- EVENT"); k != std::string::npos; k = sum.find("SIMULATION SUMMARY- EVENT", k + 1))
            blocks.push_back(k);
        ASSERT_EQ(blocks.size(), 3u) << step;
        double booked = 0.0;
        for (std::size_t e = 0; e < blocks.size(); ++e) {
            booked += value_after(sum, "volume of infiltrated water:", blocks[e]);
            if (e + 1 == blocks.size()) break;
            EXPECT_EQ(value_after(sum, "volume remaining on surface:", blocks[e]), value_after(sum, "initial volume of overland flow:", blocks[e + 1]))
                << step << " event " << e + 1;
            // The run's infiltration as event e + 2 begins, printed before its block.
            EXPECT_NEAR(value_after(sum, "Total infiltration into soil", blocks[e]), booked, 0.06) << step << " event " << e + 1;
        }
        EXPECT_NEAR(value_after(sum, "Total infiltration:", sum.find("SIMULATION TOTALS")), booked, 0.1) << step;
    }
}
