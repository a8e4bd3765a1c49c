// The overland schemes at their ordinary step on a tilted plane, with and without an overland lake
// that touches none of the flow: every hydrograph line against the lake-free run at a tenth of the step.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <string>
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

// Named so that the test script's Release pass runs the matrix whole.
INSTANTIATE_TEST_SUITE_P(StepConvergence, OverlandStepMatrix, testing::Values("explicit", "ade", "adepc"));

}  // namespace
