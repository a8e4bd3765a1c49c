// Runs korva with the nutrient module switched on: on the bundled valley the
// aquatic environment file, the overland species and the channel species are set
// up from uniform values and one overland map, and the species go through the
// overland constituent pieces for the minute simulated; on a small plane the
// species outputs and a contaminant's series are written with their values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "project_text.h"
#include "support/run_program.h"
#include "valley_example.h"

using testsupport::scratch_dir;

namespace {

std::string valley_grid(const std::string &value) {
    std::string text = "north: 2400.0\nsouth: 0.0\neast: 1800.0\nwest: 0.0\nrows: 80\ncols: 60\n";
    for (int r = 1; r <= 80; ++r)
        for (int c = 1; c <= 60; ++c) text += value + (c < 60 ? " " : "\n");
    return text;
}

int occurrences(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST(KorvaNutrients, ValleyReadsItsNutrientStateAndStartsTheRun) {
    scratch_dir d;
    valley::copy_example(d);
    d.write("env.map", valley_grid("1"));
    d.write("nh4.map", valley_grid("2.5"));
    d.write("env.aq", "AQUATIC_ENV_QVL10\nOV_MAP env.map\nST_MAP none\nNUM_IDS 1\nID 1\nDEFAULT\n");
    std::string cards = "NUTRIENTS\nAQ_ENV env.aq\nNTR_SUM ntr.sum\n";
    const char *overland[] = {"NO2", "NO3", "NH4", "ON", "OP", "DP", "PO4", "ALG", "CBOD", "DO"};
    for (const char *k : overland) {
        cards += std::string("OV_INIT_") + k + (std::string(k) == "NH4" ? " nh4.map\n" : " 0.5\n");
        cards += std::string("ST_INIT_") + k + " 0.25\n";
    }
    cards += "OV_DOC_INIT 1.0\nOV_DOC_FOC 0.1\nOV_DISPERSION 0.01\n";
    std::string prj = d.read("valley.prj");
    const std::size_t total = prj.find("TOT_TIME 360");
    ASSERT_NE(total, std::string::npos);
    prj.replace(total, 12, "TOT_TIME 1");
    d.write("nut.prj", prj + cards);
    const testsupport::program_result r = d.run(KORVA_EXE, {"nut.prj"});
    EXPECT_NE(r.out.find("Running...."), std::string::npos) << r.out;
    // The overland pieces take the nutrient species; nothing stops the turns
    // before the end of the event.
    EXPECT_EQ(r.out.find("overland constituent sources"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("elapsed time     1.00"), std::string::npos) << r.out;
    EXPECT_NE(d.read("ntr.sum").find("Reading the aquatic environment file.\n"), std::string::npos);
    const std::string summary = d.read("valley.sum");
    // 12 uniform overland parameters, then all 13 on the channels.
    EXPECT_EQ(occurrences(summary, "Assigning spatially uniform parameters for the "), 25);
    EXPECT_EQ(occurrences(summary, "Assigning parameters from a continuous map for the "
                                   "constituent Ammonium (NH4+)\n"),
              1);
}

// A plane without channels under a rain tracer, with the nutrient species beside
// it: the tracer still writes its outlet series, ending with the summary's mass
// out, and the species outputs give the species' initial values (NO3 2, DO 10) at
// the outlet cell and in every cell of each map step of the OUT_OV_ data set,
// which takes its steps beside the per-time maps.
TEST(KorvaNutrients, PlaneSpeciesOutputsHoldTheirValuesAndTheTracerKeepsItsSeries) {
    scratch_dir d;
    const auto grid = [](const char *v) {
        return project_text::grid_of(5, 5, 10.0, [v](int, int) { return std::string(v); });
    };
    d.write("mask.asc", grid("1"));
    d.write("c.idx", grid("1"));
    d.write("env.map", grid("1"));
    d.write("elev.asc", project_text::grid_of(5, 5, 10.0, [](int r, int c) {
                return project_text::number(10.0 + 0.5 * std::abs(c - 3) + 0.2 * (5 - r));
            }));
    d.write("map.cmt", "KORVA_INDEX_MAP_TABLES\nINDEX_MAP c.idx \"C\"\nCONTAMINANT_TRANSPORT\nNUM_CONTAM 1\n"
                       "\"tracer\" \"C\" \"tracer.out\"\nPRECIP_CONC 1000\nNUM_IDS 1\nID\n" +
                           project_text::row("1", "0 0 0 0 0 0"));
    d.write("env.aq", "AQUATIC_ENV_QVL10\nOV_MAP env.map\nST_MAP none\nNUM_IDS 1\nID 1\nDEFAULT\n");
    std::string cards = "NUTRIENTS\nAQ_ENV env.aq\nNTR_SUM ntr.sum\nOUT_HYD_NO3 hno3.txt\nOUT_HYD_DO hdo.txt\n"
                        "OUT_OV_NO3 ovno3.dat\nOV_DOC_INIT 1.0\nOV_DOC_FOC 0.1\nOV_DISPERSION 0.01\n";
    const char *species[] = {"NO2", "NO3", "NH4", "ON", "OP", "DP", "PO4", "ALG", "CBOD", "DO"};
    for (int k = 0; k < 10; ++k)
        cards += std::string("OV_INIT_") + species[k] + " " + std::to_string(k + 1) + "\nST_INIT_" + species[k] +
                 " 0.25\n";
    d.write("p.prj", "KORVAPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nMANNING_N 0.05\nSUMMARY p.sum\n"
                     "OUTLET_HYDRO p.otl\nROWS 5\nCOLS 5\nGRIDSIZE 10\nTOT_TIME 90\nSTART_DATE 2021 7 12\n"
                     "START_TIME 14 0\nHYD_FREQ 5\nMAP_FREQ 60\nOUTROW 5\nOUTCOL 3\nOUTSLOPE 0.01\n"
                     "OVERTYPE explicit\nQUIET\nPRECIP_UNIF\nRAIN_INTENSITY 40\nRAIN_DURATION 30\nOV_CON_TRANS\n"
                     "MAPPING_TABLE map.cmt\nTIMESTEP 30\nOV_CON_MAP conc\n" + cards);
    const testsupport::program_result r = d.run(KORVA_EXE, {"p.prj"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    ASSERT_TRUE(d.exists("tracer.out"));
    const std::string series = d.read("tracer.out");
    const std::string sum = d.read("p.sum");
    EXPECT_NEAR(std::strtod(series.c_str() + series.rfind(' '), nullptr),
                project_text::value_after(sum, "Mass out of the watershed"), 0.005);
    EXPECT_GT(project_text::value_after(sum, "Mass out of the watershed"), 1.0);
    for (const auto &[file, value] : {std::pair<const char *, double>{"hno3.txt.conc", 2.0}, {"hdo.txt.conc", 10.0}}) {
        int lines = 0;
        for (const std::string &l : testsupport::split_lines(d.read(file))) {
            double t = 0.0, v = 0.0;
            if (std::sscanf(l.c_str(), "%lf %lf", &t, &v) != 2) continue;
            ++lines;
            EXPECT_EQ(v, value) << file << " at " << t;
        }
        EXPECT_EQ(lines, 19) << file;
    }
    // Three steps (the first step, 60 and 90 minutes), each the 25 cells' status
    // and then their concentrations.
    const std::vector<std::string> set = testsupport::split_lines(d.read("ovno3.dat.conc"));
    int steps = 0;
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (set[i].rfind("TS ", 0) != 0) continue;
        ++steps;
        ASSERT_GE(set.size(), i + 51);
        for (std::size_t c = i + 26; c <= i + 50; ++c) EXPECT_EQ(std::strtod(set[c].c_str(), nullptr), 2.0) << c;
    }
    EXPECT_EQ(steps, 3);
}
