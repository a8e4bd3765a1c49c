// Tests of the pipe sections against hand values and Manning's equation: circle,
// arch and rectangle geometry, the circle's flow peak below the crown, normal and
// critical depths (checked back through the flow they must carry), the guards for
// no flow and flat pipes, and the arch's and the rectangle's low flows.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "model/pipes/pipe_geometry.h"
#include "support/captured_output.h"

namespace {

using std::numbers::pi;

struct section {
    double A = -1.0, P = -1.0, T = -1.0;
};

section geometry(int type, double D, double y, double w) {
    section s;
    superlink_pipe_geometry(type, D, y, w, s.A, s.P, s.T);
    return s;
}

// Manning flow of a section at depth y (n = 0.013, S = 0.001 unless given).
double manning(int type, double D, double y, double w, double n = 0.013, double S = 0.001) {
    const section s = geometry(type, D, y, w);
    return s.A * std::pow(superlink_hydraulic_radius(s.A, s.P), 2.0 / 3.0) * std::sqrt(S) / n;
}

TEST(PipeGeometry, HandValuesOfTheThreeSections) {
    // Arch polynomials at relative depth 1 (sums of the coefficients).
    const double arch_area = 0.450552317 + 0.850625935 - 0.0265118802 - 0.48046422;
    const double arch_radius = 1.1666329 - 0.0382820242 - 1.32389992 + 1.04200851 - 0.526837711;
    const double arch_top = 3.13077957 + 0.656758295 - 9.66782176 + 11.9256017 - 5.88560436;
    struct row {
        int type;
        double D, y, w, A, P, T;
    } rows[] = {
        {1, 1.0, 0.5, 0.0, pi / 8.0, pi / 2.0, 1.0},           // half full
        {1, 2.0, 1.0, 0.0, pi / 2.0, pi, 2.0},                 // half of D = 2
        {1, 1.0, 1.0, 0.0, 0.25 * 3.1415926, 3.1415926, 0.0},  // full: no top width
        {1, 1.0, 1.7, 0.0, 0.25 * 3.1415926, 3.1415926, 0.0},  // surcharged
        {1, 1.0, -0.1, 0.0, 0.0, 0.0, 0.0},                    // below the invert
        {1, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0},                     // empty
        {3, 1.0, 0.5, 2.0, 1.0, 3.0, 2.0},                     // rectangle part full
        {3, 1.0, 1.0, 2.0, 2.0, 6.0, 0.0},                     // rectangle full
        {3, 1.0, -0.2, 2.0, 0.0, 2.0, 2.0},                    // below the invert
        {2, 2.0, 2.0, 3.0, arch_area * 6.0, arch_area * 6.0 / (2.0 * arch_radius), arch_top * 3.0},
        {2, 2.0, 5.0, 3.0, arch_area * 6.0, arch_area * 6.0 / (2.0 * arch_radius), arch_top * 3.0},
        {2, 1.0, 0.0, 1.0, 0.0, 0.0, 0.0},       // dry arch
        // Polynomial area < 0: the floor below r = 0.05, its area and top width
        // there narrowing as r^2.3136 (a = 0.0171, t = 0.7906 at 0.05), R as r.
        {2, 1.0, 0.01, 1.0, 0.000412588012196, 0.122307519739348, 0.0954551918869},
    };
    for (const row &r : rows) {
        const section s = geometry(r.type, r.D, r.y, r.w);
        const double tol = r.type == 2 && r.y == 0.01 ? 1e-12 : 1e-12;
        EXPECT_NEAR(s.A, r.A, 1e-14) << r.type << " y " << r.y;
        EXPECT_NEAR(s.P, r.P, 1e-12) << r.type << " y " << r.y;
        EXPECT_NEAR(s.T, r.T, tol) << r.type << " y " << r.y;
    }
    EXPECT_NEAR(arch_area, 0.79420, 5e-6);
    // A section type outside 1..3 leaves the results alone.
    const section untouched = geometry(4, 1.0, 0.5, 1.0);
    EXPECT_EQ(untouched.A, -1.0);
    EXPECT_EQ(untouched.P, -1.0);
    EXPECT_EQ(untouched.T, -1.0);
}

TEST(PipeGeometry, ArchNeverGoesNegativeNearItsInvert) {
    for (int i = 1; i <= 100; ++i) {
        const section s = geometry(2, 1.0, 0.001 * i, 1.5);
        EXPECT_GE(s.A, 0.0) << i;
        EXPECT_GE(s.P, 0.0) << i;
        EXPECT_GE(s.T, 0.0) << i;
        EXPECT_TRUE(std::isfinite(superlink_hydraulic_radius(s.A, s.P))) << i;
    }
    EXPECT_EQ(superlink_hydraulic_radius(0.0, 0.0), 0.0);
    EXPECT_EQ(superlink_hydraulic_radius(0.5, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(superlink_hydraulic_radius(1.0, 3.0), 1.0 / 3.0);
}

TEST(PipeGeometry, CircleCarriesMostJustBelowItsCrown) {
    // Full flow of D = 1 m, n = 0.013, S = 0.001: (1/n) (pi/4) (1/4)^(2/3) sqrt(S).
    const double full = manning(1, 1.0, 1.0, 0.0);
    EXPECT_NEAR(full, 0.75818, 1e-5);
    double best = 0.0, at = 0.0;
    for (int i = 1; i < 10000; ++i) {
        const double q = manning(1, 1.0, i * 1e-4, 0.0);
        if (q > best) {
            best = q;
            at = i * 1e-4;
        }
    }
    EXPECT_NEAR(at, 0.938, 1e-3);
    EXPECT_NEAR(best / full, 1.0757, 1e-4);
}

TEST(PipeDepths, NormalAndCriticalDepthsCarryTheirFlow) {
    const double full = manning(1, 1.0, 1.0, 0.0);
    struct row {
        int type;
        double D, w, n, Q, S, yn, yn_tol;
    } rows[] = {
        {1, 1.0, 0.0, 0.013, 0.3, 0.001, 0.4372, 5e-5},
        {1, 1.0, 0.0, 0.013, 0.5 * full, 0.001, 0.5, 1e-6},
        {1, 2.0, 0.0, 0.015, 0.8, 0.004, -1.0, 0.0},  // checked through its flow
        {3, 1.0, 2.0, 0.013, 1.0, 0.001, 0.44892, 1e-5},
        {3, 3.0, 1.5, 0.020, 0.4, 0.002, -1.0, 0.0},
    };
    for (const row &r : rows) {
        double yn = -1.0;
        ASSERT_EQ(superlink_norm_calc(r.type, r.D, r.w, r.n, r.Q, r.S, yn), 0);
        if (r.yn > 0.0) {
            EXPECT_NEAR(yn, r.yn, r.yn_tol) << r.type << " Q " << r.Q;
        }
        EXPECT_GT(yn, 0.0);
        EXPECT_LT(yn, r.D);
        EXPECT_NEAR(manning(r.type, r.D, yn, r.w, r.n, r.S), r.Q, 1e-5 * r.Q);
    }
    struct crit {
        int type;
        double D, w, Q, yc, tol;
    } crits[] = {
        {1, 1.0, 0.0, 0.770769, 0.5, 1e-5},
        {1, 1.0, 0.0, 0.3, 0.3061, 1e-4},
        {3, 1.0, 1.0, 2.0, 0.74153, 1e-5},
        {3, 1.0, 1.0, 2.0, std::pow(4.0 / 9.81, 0.3333333333333), 1e-14},
    };
    for (const crit &c : crits) {
        double yc = -1.0;
        ASSERT_EQ(superlink_crit_calc(c.type, c.D, c.w, c.Q, yc), 0);
        EXPECT_NEAR(yc, c.yc, c.tol) << c.type << " Q " << c.Q;
        // Critical flow: A^(3/2) / T^(1/2) = Q / sqrt(g).
        const section s = geometry(c.type, c.D, yc, c.w);
        EXPECT_NEAR(s.A * std::sqrt(s.A / s.T), c.Q / std::sqrt(9.81), 1e-5);
    }
}

TEST(PipeDepths, NoFlowFlatPipesAndFlowsBeyondCapacity) {
    for (int type : {1, 3}) {
        double yn = -1.0, yc = -1.0;
        EXPECT_EQ(superlink_norm_calc(type, 1.0, 1.0, 0.013, 0.0, 0.001, yn), 0);
        EXPECT_EQ(yn, 0.0);
        EXPECT_EQ(superlink_crit_calc(type, 1.0, 1.0, 5e-13, yc), 0);
        EXPECT_EQ(yc, 0.0);
        // A flat pipe with flow runs at its full depth (no 0 / 0).
        EXPECT_EQ(superlink_norm_calc(type, 1.2, 1.0, 0.013, 0.5, 0.0, yn), 0);
        EXPECT_EQ(yn, 1.2);
        // Magnitudes: a negative flow or slope gives the same depth.
        double yp = 0.0, ym = 0.0;
        EXPECT_EQ(superlink_norm_calc(type, 1.0, 1.0, 0.013, 0.3, 0.001, yp), 0);
        EXPECT_EQ(superlink_norm_calc(type, 1.0, 1.0, 0.013, -0.3, -0.001, ym), 0);
        EXPECT_EQ(yp, ym);
    }
    // More than the circle's peak flow: the pipe runs full.
    double yn = 0.0;
    EXPECT_EQ(superlink_norm_calc(1, 1.0, 0.0, 0.013, 2.0, 0.001, yn), 0);
    EXPECT_EQ(yn, 1.0);
    // Section types outside 1..3 leave the depth alone.
    yn = -3.0;
    EXPECT_EQ(superlink_norm_calc(5, 1.0, 1.0, 0.013, 1.0, 0.001, yn), 0);
    EXPECT_EQ(superlink_crit_calc(0, 1.0, 1.0, 1.0, yn), 0);
    EXPECT_EQ(yn, -3.0);
}

// Depths worked out apart from the code (bisection of Manning's equation and of
// the critical-flow condition on the sections' own formulas): the rectangle's
// low flows, which an iteration whose step was no derivative left unconverged
// after 250 passes with a warning, and the arch's depths, which the run refused.
TEST(PipeDepths, ArchDepthsAndTheRectanglesLowFlowsConverge) {
    struct row {
        int type;
        double D, w, n, S, Q, yn, yc;
    } rows[] = {
        {3, 10.0, 1.0, 0.013, 0.001, 0.001, 0.0093667786, -1.0},  // a trickle in a tall box
        {3, 0.3, 0.5, 0.013, 0.01, 0.001, 0.0071429541, -1.0},
        {3, 0.3, 0.5, 0.013, 0.01, 0.005, 0.0191055285, -1.0},
        {3, 0.3, 0.5, 0.013, 0.01, 0.02, 0.0455712429, -1.0},
        {2, 0.3, 0.4, 0.013, 0.01, 0.005, 0.0321753070, 0.0360431412},
        {2, 0.3, 0.4, 0.013, 0.01, 0.02, 0.0627233188, 0.0763640825},
        {2, 0.3, 0.4, 0.013, 0.01, 0.05, 0.1056716773, 0.1289912825},
        {2, 0.3, 0.4, 0.013, 0.01, 0.2, 0.3, 0.2719571898},  // beyond the part-full arch's 0.1536: full
    };
    // Near its invert, where the polynomials go below zero, the arch keeps an area
    // whose derivative is its top width.
    for (double y : {0.001, 0.005, 0.0149}) {
        const section lo = geometry(2, 0.3, y - 1e-7, 0.4), hi = geometry(2, 0.3, y + 1e-7, 0.4), at = geometry(2, 0.3, y, 0.4);
        EXPECT_GT(at.A, 0.0);
        EXPECT_GT(at.P, 0.0);
        EXPECT_NEAR((hi.A - lo.A) / 2e-7, at.T, 1e-5 * at.T) << y;
    }
    for (const row &r : rows) {
        double yn = -1.0, yc = -1.0;
        int status = 1;
        const std::string out = testsupport::printed([&] {
            status = superlink_norm_calc(r.type, r.D, r.w, r.n, r.Q, r.S, yn, 0.5 * r.D);
        });
        EXPECT_EQ(status, 0) << r.type << " Q " << r.Q;
        EXPECT_EQ(out, "");
        EXPECT_NEAR(yn, r.yn, 1e-7) << r.type << " Q " << r.Q;
        if (r.yc < 0.0) continue;
        ASSERT_EQ(superlink_crit_calc(r.type, r.D, r.w, r.Q, yc), 0);
        EXPECT_NEAR(yc, r.yc, 1e-7) << "arch Q " << r.Q;
    }
}

}  // namespace
