// The overland schemes at their ordinary step on a tilted plane, with and without an overland lake
// that touches none of the flow: every hydrograph line against the lake-free run at a tenth of the step.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>
#include "e2e/step_convergence.h"

namespace {
using namespace project_text;

// R x (R + 1) cells of 10 m (R 60, 30 in the reduced size), slope 0.01 down the rows and 0.005
// towards the centre column, n 0.05, 30 mm/h for 30 min, a 60 min run (40 reduced), 15 s lines,
// outlet at the foot of the centre column. With the lake, the far upstream corner cell lies 5 m
// lower and holds a lake 0.1 m deep.
constexpr int R = testsupport::reduced_size ? 30 : 60, mid = R / 2 + 1;
step_convergence::project_writer plane(const std::string &scheme, bool lake) {
    return [=](const testsupport::scratch_dir &dir, double step) {
        const auto ground = [=](int r, int c) {
            return 100.0 + 0.1 * (R - r) + 0.05 * std::abs(c - mid) - (lake && r == 1 && c == 1 ? 5.0 : 0.0);
        };
        dir.write("g.msk", grid_of(R, R + 1, 10.0, [](int, int) { return std::string("1"); }));
        dir.write("g.ele", grid_of(R, R + 1, 10.0, [&](int r, int c) { return number(ground(r, c)); }));
        std::string prj = "KORVAPROJECT\nWATERSHED_MASK g.msk\nELEVATION g.ele\nSUMMARY g.sum\nOUTLET_HYDRO g.otl\n"
                          "SIG_OUTLET_HYDRO g.sig\nROWS " + std::to_string(R) + "\nCOLS " + std::to_string(R + 1) + "\nGRIDSIZE 10\n"
                          "START_DATE 2000 1 1\nSTART_TIME 0 0\nTOT_TIME " + std::to_string(testsupport::reduced_size ? 40 : 60) +
                          "\nHYD_FREQ 0.25\nMAP_FREQ 600\nOUTROW " + std::to_string(R) + "\nOUTCOL " + std::to_string(mid) + "\nOUTSLOPE 0.01\n"
                          "MANNING_N 0.05\nPRECIP_UNIF\nRAIN_INTENSITY 30\nRAIN_DURATION 30\nQUIET\nOVERTYPE " + scheme +
                          "\nTIMESTEP " + number(step) + "\n";
        if (lake) {
            dir.write("g.lak", grid_of(R, R + 1, 10.0, [](int r, int c) { return std::string(r + c == 2 ? "1" : "0"); }));
            dir.write("g.old", "KORVA_OVERLAND_LAKE_FILE\nLAKE 1 " + number(ground(1, 1) + 0.1) + " 0\n");
            prj += "OVERLAND_LAKE_MAP g.lak\nOVERLAND_LAKE_FILE g.old\n";
        }
        dir.write("project.prj", prj);
    };
}

// The plane with a channel down the centre column (a node a row, 0.5 m below the ground, 2 m wide, n 0.03) that takes the outlet.
step_convergence::project_writer stream_plane(const std::string &scheme, bool lake) {
    return [=](const testsupport::scratch_dir &dir, double step) {
        plane(scheme, lake)(dir, step);
        for (const std::string f : {"g.lnk", "g.nod"})
            dir.write(f, grid_of(R, R + 1, 10.0, [&](int r, int c) { return c != mid ? std::string("0") : f == "g.lnk" ? std::string("1") : std::to_string(r); }));
        std::string chn = "KORVA_CHAN\nALPHA 1.0\nBETA 1.0\nTHETA 1.0\nLINKS 1\nMAXNODES " + std::to_string(R + 1) + "\nCONNECT 1 0 0\nLINK 1\nNODES " + std::to_string(R + 1) + "\nDX 10\nTRAPEZOID\nMANNINGS_N 0.03\n";
        for (int n = 1; n <= R + 1; ++n) chn += "NODE " + std::to_string(n) + (n > 1 ? "" : "\nXSEC\nBOTTOM_WIDTH 2\nBANKFULL_DEPTH 1\nSIDE_SLOPE 1") + "\nELEV " + number(99.5 + 0.1 * (R - n)) + "\n";
        dir.write("g.chn", chn);
        dir.write("project.prj", dir.read("project.prj") + "CHAN_EXPLIC\nLINKS g.lnk\nNODES g.nod\nCHANNEL_INPUT g.chn\n");
    };
}

class OverlandStepMatrix : public testing::TestWithParam<const char *> {};

// At 5 s every line, with the lake and without, lies within 3 % of the peak of the lake-free run
// at 0.5 s, and after the rain no line stands off its neighbours' mean by more than 1 % of that
// peak (the outlet does not ring). The reduced size checks the lake against the lake-free run at 5 s
// on the smaller plane.
TEST_P(OverlandStepMatrix, EveryLineAtTheOrdinaryStepIsTheConvergedOneWithOrWithoutALake) {
    const std::string scheme = std::string(GetParam()) == "adepc" ? "ade-pc" : GetParam();
    const auto truth = step_convergence::run(plane(scheme, false), testsupport::reduced_size ? 5.0 : 0.5, "g.sig", "g.sum");
    ASSERT_GT(truth.q.size(), 150u);
    const double peak = *std::max_element(truth.q.begin(), truth.q.end());
    for (bool lake : {false, true}) {
        if (testsupport::reduced_size && !lake) continue;
        const auto at_5 = step_convergence::run(plane(scheme, lake), 5.0, "g.sig", "g.sum");
        EXPECT_LT(step_convergence::departure(at_5, truth), 0.03) << scheme << (lake ? " with" : " without") << " the lake";
        double swing = 0.0;  // the lines after 30 min (and 15 s)
        for (std::size_t k = 122; k + 1 < at_5.q.size(); ++k) swing = std::max(swing, std::fabs(at_5.q[k] - 0.5 * (at_5.q[k - 1] + at_5.q[k + 1])));
        EXPECT_LT(swing, 0.01 * peak) << scheme << (lake ? " with" : " without") << " the lake";
        // The outlet takes sub-steps of its own: with the lake and without, the step is cut only as
        // far as the faces near the outlet want (1.67 s), not to what its drain wants there (0.19 s).
        EXPECT_TRUE(scheme != "explicit" || value_after(at_5.summary, "shortest step") >= 1.0) << at_5.summary;
    }
}

// The stream row: with the channel, every line at 5 s (with the lake; and without it, but in the reduced size) within
// 3 % of the peak of the lake-free run at 0.5 s (5 s in the reduced size).
TEST_P(OverlandStepMatrix, EveryLineAtTheOrdinaryStepIsTheConvergedOneWithAStream) {
    const std::string scheme = std::string(GetParam()) == "adepc" ? "ade-pc" : GetParam();
    const auto truth = step_convergence::run(stream_plane(scheme, false), testsupport::reduced_size ? 5.0 : 0.5, "g.sig", "g.sum");
    ASSERT_NE(truth.summary.find("Final channel volume"), std::string::npos);
    for (int lake = testsupport::reduced_size; lake < 2; ++lake)
        EXPECT_LT(step_convergence::departure(step_convergence::run(stream_plane(scheme, lake), 5.0, "g.sig", "g.sum"), truth), 0.03) << scheme << lake;
}

// The plane with a 3 x 3 pit on the centre column half way down, 0.3 m below its rim (the
// centre cell below it): with `lake`, an overland lake 0.05 m deep on its floor (45 m3 of the 270
// m3 it holds at its rim); with `filled`, the pit's ground raised to the rim (no lake).
constexpr int pit_row = R / 2;
double pit_rim() { return 100.0 + 0.1 * (R - pit_row - 2); }
bool in_pit(int r, int c) { return std::abs(r - pit_row) <= 1 && std::abs(c - mid) <= 1; }
step_convergence::project_writer pit_plane(const std::string &scheme, bool lake) {
    return [=](const testsupport::scratch_dir &dir, double step) {
        plane(scheme, false)(dir, step);
        const double floor = pit_rim() - (lake ? 0.3 : 0.0);
        dir.write("g.ele", grid_of(R, R + 1, 10.0, [&](int r, int c) {
            return number(in_pit(r, c) ? floor : 100.0 + 0.1 * (R - r) + 0.05 * std::abs(c - mid));
        }));
        std::string prj = dir.read("project.prj") + "LAKE_OUTPUT g.lko\n";
        if (lake) {
            dir.write("g.lak", grid_of(R, R + 1, 10.0, [](int r, int c) { return std::string(in_pit(r, c) ? "1" : "0"); }));
            dir.write("g.old", "KORVA_OVERLAND_LAKE_FILE\nLAKE 1 " + number(floor + 0.05) + " 45\n");
            prj += "OVERLAND_LAKE_MAP g.lak\nOVERLAND_LAKE_FILE g.old\n";
        }
        dir.write("project.prj", prj);
    };
}

// Lake rows. A lake in a pit on the flow path fills the pit and then passes what the same ground
// with the pit filled to its rim passes: at 1, 5, 20 and 60 s the outlet volume plus the 225 m3 the
// lake keeps lies within 3 % of the rain of the filled ground's at 1 s; the lake stands between
// its floor and its rim (and fills, but in the reduced size's shorter run), and the balance closes.
TEST_P(OverlandStepMatrix, ALakeInAPitOnTheFlowPathFillsAndPassesWhatTheFilledGroundPasses) {
    const std::string scheme = std::string(GetParam()) == "adepc" ? "ade-pc" : GetParam();
    const auto truth = step_convergence::run(pit_plane(scheme, false), 1.0, "g.sig", "g.sum");
    const double rain = value_after(truth.summary, "Total precipitation:");
    const double passed = value_after(truth.summary, "Total discharge:");
    ASSERT_GT(passed, 0.5 * rain);
    for (double step : testsupport::reduced_size ? std::vector<double>{5.0, 60.0} : std::vector<double>{1.0, 5.0, 20.0, 60.0}) {
        testsupport::scratch_dir dir;
        pit_plane(scheme, true)(dir, step);
        ASSERT_EQ(dir.run(KORVA_EXE, {"project.prj"}, 300).exit_status, 0);
        const std::string sum = dir.read("g.sum");
        // What the lake kept of the rain (225 m3 once full).
        const double kept = value_after(sum, "Final overland lake volume:") - 45.0;
        // (The reduced run ends 10 min after the rain, with more of the water on its way, on the
        // filled flat or beyond the rim: within 7 %.)
        EXPECT_NEAR(value_after(sum, "Total discharge:") + kept, passed, (testsupport::reduced_size ? 0.07 : 0.03) * rain)
            << scheme << " " << step;
        EXPECT_NEAR(value_after(sum, "Overall mass balance error ="), 0.0, 1e-6) << scheme << " " << step;
        double low = 1e9, high = -1e9;
        for (const std::string &l : testsupport::split_lines(dir.read("g.lko"))) {
            double t = 0.0, level = 0.0;
            if (std::sscanf(l.c_str(), "%lf %lf", &t, &level) != 2) continue;
            low = std::min(low, level);
            high = std::max(high, level);
        }
        EXPECT_GE(low, pit_rim() - 0.3) << scheme << " " << step;
        EXPECT_LE(high, pit_rim() + 1e-6) << scheme << " " << step;
        if (!testsupport::reduced_size) {
            EXPECT_NEAR(high, pit_rim(), 1e-6) << scheme << " " << step;  // it filled
        }
    }
}

// Two bowls of a closed basin (Q rows of 2 Q + 1 columns of 10 m, each bowl 0.04 m (0.08 reduced) a cell up from
// its centre, the right one 5 cm higher) joined over a ridge down the middle column whose lowest
// cell, the saddle, stands at 100.5 m; a lake of 5 m3 in each bowl's centre cell; 200 mm/h for 60
// min (the outlet, a corner, stands above the lakes). Once both lakes stand above the saddle they are one water body: at 1, 5, 20 and 60 s both
// levels lie within 5 mm of the level at which the ground holds their water, and the balance closes.
constexpr int Q = testsupport::reduced_size ? 9 : 15;
double bowl_ground(int r, int c) {
    const int cr = Q / 2 + 1;
    if (c == Q + 1) return r == cr ? 100.5 : 101.5;
    const int cc = c <= Q ? (Q + 1) / 2 : Q + 1 + (Q + 1) / 2;
    return 100.0 + (c > Q ? 0.05 : 0.0) + (testsupport::reduced_size ? 0.08 : 0.04) * (std::abs(r - cr) + std::abs(c - cc));
}
step_convergence::project_writer two_bowls(const std::string &scheme) {
    return [=](const testsupport::scratch_dir &dir, double step) {
        const int cr = Q / 2 + 1, c1 = (Q + 1) / 2, c2 = Q + 1 + (Q + 1) / 2;
        dir.write("g.msk", grid_of(Q, 2 * Q + 1, 10.0, [](int, int) { return std::string("1"); }));
        dir.write("g.ele", grid_of(Q, 2 * Q + 1, 10.0, [](int r, int c) { return number(bowl_ground(r, c)); }));
        dir.write("g.lak", grid_of(Q, 2 * Q + 1, 10.0, [&](int r, int c) {
            return std::string(r != cr ? "0" : c == c1 ? "1" : c == c2 ? "2" : "0");
        }));
        dir.write("g.old", "KORVA_OVERLAND_LAKE_FILE\nLAKE 1 100.05 5\nLAKE 2 100.1 5\n");
        dir.write("project.prj",
                  "KORVAPROJECT\nWATERSHED_MASK g.msk\nELEVATION g.ele\nSUMMARY g.sum\nOUTLET_HYDRO g.otl\nROWS " +
                      std::to_string(Q) + "\nCOLS " + std::to_string(2 * Q + 1) +
                      "\nGRIDSIZE 10\nSTART_DATE 2000 1 1\nSTART_TIME 0 0\nTOT_TIME 300\nHYD_FREQ 5\nMAP_FREQ 600\n"
                      "OUTROW 1\nOUTCOL 1\nOUTSLOPE 0.0001\nMANNING_N 0.05\nPRECIP_UNIF\nRAIN_INTENSITY 200\nRAIN_DURATION 60\n"
                      "QUIET\nOVERTYPE " + scheme + "\nTIMESTEP " + number(step) +
                      "\nOVERLAND_LAKE_MAP g.lak\nOVERLAND_LAKE_FILE g.old\nLAKE_OUTPUT g.lko\nWRITE_OV_HOTSTART g.hot\n");
    };
}

TEST_P(OverlandStepMatrix, TwoLakesThatMeetOverASaddleStandAtTheLevelTheGroundHoldsTheirWaterAt) {
    const std::string scheme = std::string(GetParam()) == "adepc" ? "ade-pc" : GetParam();
    for (double step : testsupport::reduced_size ? std::vector<double>{5.0, 60.0} : std::vector<double>{1.0, 5.0, 20.0, 60.0}) {
        testsupport::scratch_dir dir;
        two_bowls(scheme)(dir, step);
        ASSERT_EQ(dir.run(KORVA_EXE, {"project.prj"}, 300).exit_status, 0);
        const std::string sum = dir.read("g.sum");
        EXPECT_NEAR(value_after(sum, "Overall mass balance error ="), 0.0, 1e-6) << scheme << " " << step;
        double t = 0.0, l1 = 0.0, v1 = 0.0, l2 = 0.0, v2 = 0.0;
        const auto lines = testsupport::split_lines(dir.read("g.lko"));
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(std::sscanf(lines.back().c_str(), "%lf %lf %lf %lf %lf", &t, &l1, &v1, &l2, &v2), 5);
        // The water of the lakes on the ground of the whole basin, by bisection.
        double below = 100.0, above = 102.0;
        for (int k = 0; k < 60; ++k) {
            const double level = 0.5 * (below + above);
            double held = 0.0;
            for (int r = 1; r <= Q; ++r)
                for (int c = 1; c <= 2 * Q + 1; ++c) held += std::max(level - bowl_ground(r, c), 0.0) * 100.0;
            (held < v1 + v2 ? below : above) = level;
        }
        ASSERT_GT(below, 100.5) << "the lakes do not reach the saddle";
        EXPECT_NEAR(l1, below, 0.005) << scheme << " " << step;
        EXPECT_NEAR(l2, below, 0.005) << scheme << " " << step;
    }
}

// The stream plane with the channel's cells given as stream cells (a grid-stream file, node r on
// row r, the link's last node on none), its lines a minute apart.
step_convergence::project_writer stream_cell_plane(const std::string &scheme, bool lake) {
    return [=](const testsupport::scratch_dir &dir, double step) {
        stream_plane(scheme, lake)(dir, step);
        std::string gst = "GRIDSTREAMFILE\nSTREAMCELLS " + std::to_string(R) + "\n";
        for (int r = 1; r <= R; ++r)
            gst += "CELLIJ " + std::to_string(r) + " " + std::to_string(mid) + "\nNUMNODES 1\nLINKNODE 1 " + std::to_string(r) + " 1.0\n";
        dir.write("g.gst", gst);
        // Lines a minute apart, which every step of the row divides.
        std::string prj = dir.read("project.prj");
        prj.replace(prj.find("HYD_FREQ 0.25"), 13, "HYD_FREQ 1");
        dir.write("project.prj", prj + "NON_ORTHO_CHANNELS\nSTREAM_CELL g.gst\n");
    };
}

// A lake far from the flow with stream cells: at 1, 5, 20 and 60 s every line within 3 % of the
// peak of the lake-free run at 1 s, the balance closed and the water that reached the lake in it.
TEST_P(OverlandStepMatrix, ALakeFarFromTheFlowChangesNothingWithStreamCellsAndKeepsItsWater) {
    const std::string scheme = std::string(GetParam()) == "adepc" ? "ade-pc" : GetParam();
    const auto truth = step_convergence::run(stream_cell_plane(scheme, false), 1.0, "g.sig", "g.sum");
    ASSERT_GT(truth.q.size(), 30u);
    for (double step : testsupport::reduced_size ? std::vector<double>{5.0, 60.0} : std::vector<double>{1.0, 5.0, 20.0, 60.0}) {
        const auto run = step_convergence::run(stream_cell_plane(scheme, true), step, "g.sig", "g.sum");
        // (4 % on the reduced plane, checked under the sanitizers only.)
        EXPECT_LT(step_convergence::departure(run, truth), testsupport::reduced_size ? 0.04 : 0.03) << scheme << " " << step;
        EXPECT_NEAR(value_after(run.summary, "Overall mass balance error ="), 0.0, 1e-6) << scheme << " " << step;
        // The corner lake holds its 10 m3, the rain on its cell and what its slopes gave it.
        EXPECT_GT(value_after(run.summary, "Final overland lake volume:"), 10.0 + 100.0 * 0.03 * 0.5 + 1.0) << scheme << " " << step;
    }
}

// Named so that the test script's Release pass runs the matrix whole.
INSTANTIATE_TEST_SUITE_P(StepConvergence, OverlandStepMatrix, testing::Values("explicit", "ade", "adepc"));

}  // namespace
