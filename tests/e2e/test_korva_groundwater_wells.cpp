// The aquifer's wells, static fluxes and root-zone exchange at every groundwater
// step: a 9 x 9 plain of 20 m cells (ground 20 m) over an aquifer (table 18 m, bottom
// 5 m, porosity 0.3) under a 1 m root zone, run for two hours at GW_TIMESTEPs that
// divide the run and that do not (one longer than the run). A well of constant rate
// pumps rate x time, a well on a series its integral, a static flux its volume per
// day beside a well, and a well on a fixed-head cell what its boundary gives; a
// leakage lowers the table by its depth over the aquifer porosity plus the root
// zone's yield (porosity x SINGLE_UNSAT_SAT). Every run closes its aquifer block and
// its global block by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "project_text.h"
#include "support/run_program.h"

namespace {

using project_text::grid_of;
using project_text::row;
using project_text::value_after;

struct aquifer_case {
    const char *name;
    const char *well;    // the WELL_TABLE row's values; empty: no wells
    int well_row;        // the well's cell, in column 5
    bool head_ring;      // the edge cells are fixed heads (code 5)
    bool static_flux;    // cell (2, 2) is of code 6 and takes 432 m3/day
    double expected;     // m3 pumped in the two hours
    const char *cards;   // further cards
    double drop;         // the fall of the table (m), NAN: not checked
};

// 0.005 m3/s x 7200 s = 36 m3; the series 0.01 m3/s for half an hour, then down to 0
// over an hour: 18 + 18 = 36 m3; 432 m3/day over a twelfth of a day: 36 m3. A leakage
// of 3 cm/h takes 6 cm: the table falls 0.06 / (0.3 + 0.3 x 0.75) m, 0.06 / 0.3 m
// without the exchange.
const aquifer_case cases[] = {
    {"constant well", "0 0.005 0", 5, false, false, 36.0, "", NAN},
    {"well on a series", "1 1 0", 5, false, false, 36.0, "", NAN},
    {"well and static flux", "0 0.005 0", 5, false, true, 72.0, "", NAN},
    {"static flux alone", "", 5, false, true, 36.0, "", NAN},
    {"well in a head cell", "0 0.005 0", 1, true, false, 36.0, "", NAN},
    {"leakage under a root zone", "", 5, false, false, 0.0, "GW_LEAKAGE_RATE 3.0\n", 0.06 / 0.525},
    {"leakage without the exchange", "", 5, false, false, 0.0, "GW_LEAKAGE_RATE 3.0\nSINGLE_UNSAT_SAT 0\n", 0.2},
};

std::string write_project(const testsupport::scratch_dir &d, const aquifer_case &c, double gw_step) {
    const auto all = [](const std::string &v) { return [v](int, int) { return v; }; };
    d.write("mask.asc", grid_of(9, 9, 20.0, all("1")));
    d.write("soil.idx", grid_of(9, 9, 20.0, all("1")));
    d.write("elev.asc", grid_of(9, 9, 20.0, all("20.0")));
    d.write("wt.asc", grid_of(9, 9, 20.0, all("18.0")));
    d.write("bot.asc", grid_of(9, 9, 20.0, all("5.0")));
    d.write("bound.asc", grid_of(9, 9, 20.0, [&](int r, int col) {
                if (c.static_flux && r == 2 && col == 2) return std::string("6");
                return std::string(c.head_ring && (r == 1 || r == 9 || col == 1 || col == 9) ? "5" : "1");
            }));
    d.write("wells.idx", grid_of(9, 9, 20.0, [&](int r, int col) { return std::string(r == c.well_row && col == 5 ? "1" : "0"); }));
    d.write("flux.txt", "1\n2 2 432.0\n");
    d.write("ts.txt", "KORVA_TS\n\"schedule\"\nABSOLUTE\n2021 5 3 08 00 0.01\n2021 5 3 08 30 0.01\n2021 5 3 09 30 0.0\nEND_TS\n");
    const auto table = [](const std::string &name, const std::string &map, const std::string &columns, const std::string &values) {
        return name + " \"" + map + "\"\nNUM_IDS 1\nID DESCRIPTION " + columns + "\n" + row("1     row", values);
    };
    const bool wells = *c.well != '\0';
    std::string cmt = "KORVA_INDEX_MAP_TABLES\nINDEX_MAP \"soil.idx\" \"Soils\"\n";
    if (wells) cmt += "INDEX_MAP \"wells.idx\" \"Wells\"\n";
    cmt += table("ROUGHNESS", "Soils", "MANNING_N", "0.05") +
           table("GREEN_AMPT_INFILTRATION", "Soils", "KS PSI POROSITY PORE_INDEX RESIDUAL FIELD_CAPACITY",
                 "1.09 11.0 0.453 0.32 0.041 0.19") +
           table("GREEN_AMPT_INITIAL_SOIL_MOISTURE", "Soils", "MOISTURE", "0.15");
    if (wells) cmt += table("WELL_TABLE", "Wells", "KIND RATE UNUSED", c.well) + "TIME_SERIES_INDEX\nNUM_IDS 1\nID NAME\n1     \"schedule\"\n";
    d.write("run.cmt", cmt);
    std::string prj = "KORVAPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nMAPPING_TABLE run.cmt\nSUMMARY run.sum\n"
                      "OUTLET_HYDRO run.otl\nROWS 9\nCOLS 9\nGRIDSIZE 20\nSTART_DATE 2021 5 3\nSTART_TIME 8 0\nTOT_TIME 120\n"
                      "TIMESTEP 10\nHYD_FREQ 10\nMAP_FREQ 60\nOUTROW 9\nOUTCOL 5\nOUTSLOPE 0.01\nQUIET\nOVERTYPE explicit\n"
                      "PRECIP_UNIF\nRAIN_INTENSITY 0.01\nRAIN_DURATION 1\nINF_REDIST\nSOIL_MOIST_DEPTH 1.0\n"
                      "GW_SIMULATION\nWATER_TABLE wt.asc\nAQUIFER_BOTTOM bot.asc\nGW_BOUNDFILE bound.asc\n"
                      "GW_UNIF_HYCOND 50\nGW_UNIF_POROSITY 0.3\nGW_LSOR_CON 1e-8\nGW_TIMESTEP " +
                      std::to_string(gw_step) + "\n";
    if (wells) prj += "USE_WELLS\nTIME_SERIES_FILE ts.txt\n";
    if (c.static_flux) prj += "GW_FLUXBOUNDTABLE flux.txt\n";
    d.write("run.prj", prj + c.cards);
    return "run.prj";
}

// The aquifer block by its own lines, and the global block over every store and
// flow it prints that enters or leaves the watershed.
void expect_balances_close(const std::string &summary) {
    const auto v = [&](const char *label) { return value_after(summary, label); };
    EXPECT_NEAR(v("Volume in groundwater at end ="),
                v("Volume in groundwater at start =") + v("Total inputs =") + v("Flux across head boundaries =") +
                    v("Added by the aquifer floor =") - v("Leakage to deep aquifer =") - v("Pumping volume ="),
                0.03);
    const std::size_t g = summary.find("GLOBAL MASS BALANCE");
    ASSERT_NE(g, std::string::npos);
    const auto w = [&](const char *label) {
        const double x = value_after(summary, label, g);
        return std::isnan(x) ? 0.0 : x;  // a line the run does not print
    };
    const double in = w("Initial surface volume:") + w("Initial soil water volume:") + w("Initial groundwater volume:") +
                      w("Total precipitation:") + w("Groundwater across bounds:") + w("Water added by the aquifer floor:") +
                      w("Water added by the moisture limits:");
    const double out = w("Final surface volume:") + w("Final soil water volume:") + w("Final groundwater volume:") +
                       w("Total evaporation:") + w("Total discharge:") + w("Total pumping:") + w("Deep recharge:") +
                       w("Percolation into head-boundary cells:");
    EXPECT_NEAR(in, out, 0.05);
}

TEST(GroundwaterStepConvergence, WellsAndStaticFluxesTakeTheirVolumeAtEveryGroundwaterStep) {
    const std::vector<double> steps = testsupport::reduced_size ? std::vector<double>{60, 5000}
                                                                : std::vector<double>{60, 700, 3600, 5000, 86400};
    for (const aquifer_case &c : cases)
        for (double gw_step : steps) {
            SCOPED_TRACE(std::string(c.name) + " at GW_TIMESTEP " + std::to_string(gw_step));
            testsupport::scratch_dir d;
            const auto r = d.run(KORVA_EXE, {write_project(d, c, gw_step)}, 120);
            ASSERT_EQ(r.exit_status, 0) << r.out;
            const std::string summary = d.read("run.sum");
            EXPECT_NEAR(value_after(summary, "Pumping volume ="), c.expected, 0.005 * c.expected) << summary;
            // The boundary of a head cell gives what its well takes.
            if (c.head_ring) {
                EXPECT_GT(value_after(summary, "Flux across head boundaries ="), c.expected - 0.01);
            }
            // The fall of the table from the aquifer's water (porosity 0.3 over 81 cells of
            // 400 m2), and what the root zone gave as it fell.
            if (!std::isnan(c.drop)) {
                const double fall = (value_after(summary, "Volume in groundwater at start =") -
                                     value_after(summary, "Volume in groundwater at end =")) / (0.3 * 81 * 400.0);
                EXPECT_NEAR(fall, c.drop, 0.01 * c.drop);
                EXPECT_NEAR(value_after(summary, "Sat/unsat. trickery (into gw) ="), (c.drop < 0.15 ? 0.225 : 0.0) * fall * 32400.0, 0.02);
            }
            expect_balances_close(summary);
        }
}

}  // namespace

// Richards columns over a 9 x 9 plain of 10 m cells (ground 100 m, table 98 m; the
// aquifer the 0.1 m under it, fixed heads round the edge) and a well of 0.002 m3/s at
// the centre that draws its cell to the aquifer floor within the hour. The pumping
// line is what the well took, the same at every model step (the aquifer takes the
// model step under Richards), and the floor adds nothing that the well drew.
TEST(GroundwaterStepConvergence, RichardsWellAtTheAquiferFloorPumpsTheSameAtEveryModelStep) {
    const std::vector<double> steps = testsupport::reduced_size ? std::vector<double>{5, 60} : std::vector<double>{1, 5, 30, 60};
    double reference = NAN;
    for (double step : steps) {
        SCOPED_TRACE("TIMESTEP " + std::to_string(step));
        testsupport::scratch_dir d;
        const auto all = [](const std::string &v) { return [v](int, int) { return v; }; };
        d.write("mask.asc", grid_of(9, 9, 10.0, all("1")));
        d.write("soil.idx", grid_of(9, 9, 10.0, all("1")));
        d.write("elev.asc", grid_of(9, 9, 10.0, all("100.0")));
        d.write("wt.asc", grid_of(9, 9, 10.0, all("98.0")));
        d.write("bot.asc", grid_of(9, 9, 10.0, all("0.0")));
        d.write("bound.asc", grid_of(9, 9, 10.0, [](int r, int c) { return std::string(r == 1 || r == 9 || c == 1 || c == 9 ? "5" : "1"); }));
        d.write("wells.idx", grid_of(9, 9, 10.0, [](int r, int c) { return std::string(r == 5 && c == 5 ? "1" : "0"); }));
        d.write("soil.tab", "1\n0\n1\n2 5 5 0.1\n0.5 0.43 0.03 0.20 0.05 0.20 10 0.25 11.1\n"
                            "0.5 0.43 0.03 0.20 0.05 0.20 20 0.25 11.1\n0.3 0.40 0.03 0.22 0.05 0.22 30 0.22 15.0\n");
        d.write("run.cmt", "KORVA_INDEX_MAP_TABLES\nINDEX_MAP \"soil.idx\" \"Soils\"\nINDEX_MAP \"wells.idx\" \"Wells\"\n"
                           "ROUGHNESS \"Soils\"\nNUM_IDS 1\nID DESCRIPTION MANNING_N\n" + row("1     row", "0.05") +
                           "WELL_TABLE \"Wells\"\nNUM_IDS 1\nID DESCRIPTION KIND RATE UNUSED\n" + row("1     well", "0 0.002 0"));
        d.write("run.prj", "KORVAPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nMAPPING_TABLE run.cmt\nSUMMARY run.sum\n"
                           "OUTLET_HYDRO run.otl\nROWS 9\nCOLS 9\nGRIDSIZE 10\nSTART_DATE 2021 5 3\nSTART_TIME 8 0\nTOT_TIME 60\n"
                           "TIMESTEP " + std::to_string(step) + "\nHYD_FREQ 30\nMAP_FREQ 60\nOUTROW 9\nOUTCOL 5\nOUTSLOPE 0.01\n"
                           "QUIET\nOVERTYPE explicit\nPRECIP_UNIF\nRAIN_INTENSITY 0.01\nRAIN_DURATION 1\nINF_RICHARDS\n"
                           "SOIL_TYPE_MAP soil.idx\nSOIL_LAYER_INPUT_FILE soil.tab\nAQUIFER_DELTA_Z 0.1\nSOIL_MOIST_DEPTH 1.0\n"
                           "GW_SIMULATION\nWATER_TABLE wt.asc\nAQUIFER_BOTTOM bot.asc\nGW_BOUNDFILE bound.asc\n"
                           "GW_UNIF_HYCOND 50\nGW_UNIF_POROSITY 0.2\nGW_TIMESTEP 60\nGW_LSOR_CON 1e-8\nUSE_WELLS\n");
        const auto r = d.run(KORVA_EXE, {"run.prj"}, 120);
        ASSERT_EQ(r.exit_status, 0) << r.out;
        const std::string summary = d.read("run.sum");
        ASSERT_NE(summary.find("has drawn the aquifer down to its floor"), std::string::npos);
        const double pumped = value_after(summary, "Pumping volume =");
        if (std::isnan(reference)) reference = pumped;
        EXPECT_GT(pumped, 0.5);
        EXPECT_NEAR(pumped, reference, 0.01 * reference) << summary;
        EXPECT_NEAR(value_after(summary, "Added by the aquifer floor ="), 0.0, 0.005);
        expect_balances_close(summary);
    }
}
