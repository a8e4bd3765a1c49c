// The pipe matrix: a storm-sewer tree under a plane of 20 m cells falling 2 % south and
// 1 % towards its middle column (four trunk junctions of inlet type 5 down that column,
// three branch junctions of types 4 and 3 on each side of every trunk junction but the
// first, an outlet of type 888 at the foot; every superlink two pipes; 80 mm/h for 30
// min, 40 min run), in five variants: small junctions (every plan area 0.05 m2), a
// surcharged tree (1 m2 junctions, trunk 0.3 to 0.6 m), a pressurised trunk (0.25 m all
// along), rectangular and arch east branches. Each runs under the explicit and the ADE
// overland schemes at TIMESTEP 1, 5, 20 and 60 s: every run ends with status 0, its
// scheme makes or loses under 0.5 % of what the inlets took, its balance closes by hand,
// and the water the inlets took, what the pipes gave back and the catchment's discharge
// lie within 3 % of the 1 s run's at 5 s, 4 % at 20 s and 5 % at 60 s. Under the
// sanitizers the 5 s run is the reference for the 60 s one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "project_text.h"
#include "support/run_program.h"

namespace {

using project_text::value_after;

struct tree {
    const char *name;
    double junction_area, node_area;
    double trunk_first, trunk_last;  // trunk diameters, growing down the trunk (m)
    int east_section;                // 1 circular, 2 arch, 3 rectangular
};

constexpr int rows = 16, cols = 11, mid = 6;
constexpr double cell = 20.0;
const int trunk_rows[] = {2, 5, 8, 11};
double ground(int r, int c) { return 50.0 + 0.02 * cell * (rows - r) + 0.01 * cell * std::abs(c - mid); }

// The network file and the project of TIMESTEP `step` under scheme `overtype`.
void write_project(const testsupport::scratch_dir &d, const tree &t, double step, const char *overtype) {
    struct junction { int c, r, type; };
    std::vector<junction> j;
    for (int r : trunk_rows) j.push_back({mid, r, 5});
    for (int r : trunk_rows)
        if (r != trunk_rows[0])
            for (int c : {2, 4, 8, 10}) j.push_back({c, r, c == 4 || c == 8 ? 3 : 4});
    j.push_back({mid, rows - 1, 888});
    auto id = [&](int c, int r) {
        for (std::size_t i = 0; i < j.size(); ++i)
            if (j[i].c == c && j[i].r == r) return static_cast<int>(i) + 1;
        return 0;
    };
    // Inverts 1.5 m below ground on the branches, each a little deeper downstream.
    auto invert = [&](int c, int r) {
        if (c != mid) return ground(r, c) - 1.5 - (c == 4 || c == 8 ? 0.3 : 0.0);
        const int k = r == rows - 1 ? 4 : (r - 2) / 3;
        return ground(2, mid) - 2.0 - 1.1 * k;
    };
    struct link { int uc, ur, dc, dr; double D, w; int type; };
    std::vector<link> l;
    for (int k = 0; k < 4; ++k) {
        const int next = k < 3 ? trunk_rows[k + 1] : rows - 1;
        l.push_back({mid, trunk_rows[k], mid, next, t.trunk_first + (t.trunk_last - t.trunk_first) * k / 3.0, 0.0, 1});
    }
    for (int r : trunk_rows) {
        if (r == trunk_rows[0]) continue;
        l.push_back({2, r, 4, r, 0.3, 0.0, 1});
        l.push_back({4, r, mid, r, 0.4, 0.0, 1});
        const double w = t.east_section == 3 ? 0.5 : 0.4, w2 = t.east_section == 3 ? 0.6 : 0.55;
        l.push_back({10, r, 8, r, 0.3, t.east_section == 1 ? 0.0 : w, t.east_section});
        l.push_back({8, r, mid, r, 0.4, t.east_section == 1 ? 0.0 : w2, t.east_section});
    }
    std::ostringstream net;
    net.precision(10);
    for (std::size_t i = 0; i < j.size(); ++i)
        net << "SJUNC " << i + 1 << ' ' << ground(j[i].r, j[i].c) << ' ' << invert(j[i].c, j[i].r) << ' '
            << (j[i].type == 888 ? 1.0 : t.junction_area) << ' ' << j[i].type << ' ' << (j[i].c - 0.5) * cell << ' '
            << (rows - j[i].r + 0.5) * cell << ' ' << j[i].c << ' ' << j[i].r << '\n';
    for (std::size_t i = 0; i < l.size(); ++i) net << "CONNECT " << i + 1 << ' ' << id(l[i].uc, l[i].ur) << ' ' << id(l[i].dc, l[i].dr) << '\n';
    for (std::size_t i = 0; i < l.size(); ++i) {
        const link &k = l[i];
        const double length = std::hypot(k.uc - k.dc, k.ur - k.dr) * cell;
        const double zu = invert(k.uc, k.ur), zd = invert(k.dc, k.dr);
        const int mc = (k.uc + k.dc) / 2, mr = (k.ur + k.dr) / 2;
        net << "SLINK " << i + 1 << " 2\n";
        net << "NODE 1 " << ground(k.ur, k.uc) << ' ' << zu << ' ' << t.node_area << " 0 0 0 " << k.uc << ' ' << k.ur << '\n';
        net << "NODE 2 " << ground(mr, mc) << ' ' << 0.5 * (zu + zd) << ' ' << t.node_area << ' ' << (i % 3 == 2 ? 2 : 0)
            << " 0 0 " << mc << ' ' << mr << '\n';
        net << "NODE 3 " << ground(k.dr, k.dc) << ' ' << zd << ' ' << t.node_area << " 0 0 0 " << k.dc << ' ' << k.dr << '\n';
        for (int p = 1; p <= 2; ++p)
            net << "PIPE " << p << ' ' << k.type << ' ' << k.D << ' ' << k.w << ' ' << (zu - zd) / length << " 0.013 "
                << length / 2.0 << " 0.0\n";
    }
    d.write("pipes.net", net.str());
    d.write("p.msk", project_text::grid_of(rows, cols, cell, [](int, int) { return std::string("1"); }));
    d.write("p.elv", project_text::grid_of(rows, cols, cell, [](int r, int c) { return project_text::number(ground(r, c)); }));
    for (const char *dir : {"slink", "debug"}) std::filesystem::create_directory(d.path() / dir);
    std::ostringstream prj;
    prj << "KORVAPROJECT\nWATERSHED_MASK p.msk\nELEVATION p.elv\nMANNING_N 0.04\nSUMMARY p.sum\nOUTLET_HYDRO p.otl\nROWS "
        << rows << "\nCOLS " << cols << "\nGRIDSIZE 20\nTIMESTEP " << step << "\nHYD_FREQ 1\nMAP_FREQ 1000\nOUTROW " << rows
        << "\nOUTCOL " << mid << "\nOUTSLOPE 0.02\nOVERTYPE " << overtype
        << "\nQUIET\nSTART_DATE 2022 6 3\nSTART_TIME 9 0\nTOT_TIME 40\nPRECIP_UNIF\nRAIN_INTENSITY 80\nRAIN_DURATION 30\n"
           "STORM_SEWER pipes.net\n";
    d.write("p.prj", prj.str());
}

struct figures {
    double taken, given, discharge;
};

figures run(const tree &t, double step, const char *overtype) {
    testsupport::scratch_dir d;
    write_project(d, t, step, overtype);
    const auto r = d.run(KORVA_EXE, {"p.prj"}, 600);
    const std::string tag = std::string(t.name) + " " + overtype + " " + std::to_string(step) + " s";
    EXPECT_EQ(r.exit_status, 0) << tag << "\n" << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    const std::string s = d.read("p.sum");
    const figures f{value_after(s, "Taken by pipe inlets:"), value_after(s, "Spilled from pipes onto the land:"),
                    value_after(s, "Total discharge:")};
    const double made = value_after(s, "Pipe water the scheme made (lost if negative):");
    EXPECT_LE(std::fabs(made), 0.005 * f.taken) << tag;
    // By hand: rain = discharge + the water left on the surface and in the pipes,
    // less the water the bounds added and the scheme made.
    const double rain = value_after(s, "Total precipitation:");
    const double rest = rain + value_after(s, "Water added by the pipe depth bounds:") + made - f.discharge -
                        value_after(s, "Final surface volume:") - value_after(s, "Final pipe network volume:");
    EXPECT_NEAR(rest, 0.0, 1e-4 * rain) << tag;
    return f;
}

struct matrix_row {
    tree t;
    const char *overtype;
};

class PipeStepConvergence : public ::testing::TestWithParam<matrix_row> {};

TEST_P(PipeStepConvergence, IntakeSpillAndDischargeConvergeWithTheStep) {
    const matrix_row &m = GetParam();
    const double reference_step = testsupport::reduced_size ? 5.0 : 1.0;
    const figures ref = run(m.t, reference_step, m.overtype);
    ASSERT_GT(ref.taken, 500.0) << "over a sixth of the 2816 m3 of rain";
    const std::vector<double> steps = testsupport::reduced_size ? std::vector<double>{60.0} : std::vector<double>{5.0, 20.0, 60.0};
    for (double step : steps) {
        const figures f = run(m.t, step, m.overtype);
        // At 20 s the explicit scheme's inlets outside the cells that need shorter
        // sub-steps take once after its one pass, the ADE schemes' around pieces of
        // 10 s: 4 % there.
        const double share = step <= 5.0 ? 0.03 : step <= 20.0 ? 0.04 : 0.05;
        EXPECT_NEAR(f.taken, ref.taken, share * ref.taken) << m.t.name << " " << m.overtype << " " << step << " s taken";
        EXPECT_NEAR(f.given, ref.given, share * ref.given) << m.t.name << " " << m.overtype << " " << step << " s given back";
        EXPECT_NEAR(f.discharge, ref.discharge, share * ref.discharge) << m.t.name << " " << m.overtype << " " << step << " s discharge";
    }
}

const tree small_junctions{"small_junctions", 0.05, 0.05, 0.3, 0.6, 1};
const tree surcharged{"surcharged", 1.0, 0.3, 0.3, 0.6, 1};
const tree pressurised{"pressurised", 1.0, 0.3, 0.25, 0.25, 1};
const tree rectangular{"rectangular", 1.0, 0.3, 0.3, 0.6, 3};
const tree arch{"arch", 1.0, 0.3, 0.3, 0.6, 2};

INSTANTIATE_TEST_SUITE_P(
    Trees, PipeStepConvergence,
    ::testing::Values(matrix_row{small_junctions, "explicit"}, matrix_row{small_junctions, "ade"},
                      matrix_row{surcharged, "explicit"}, matrix_row{surcharged, "ade"},
                      matrix_row{pressurised, "explicit"}, matrix_row{pressurised, "ade"},
                      matrix_row{rectangular, "explicit"}, matrix_row{rectangular, "ade"},
                      matrix_row{arch, "explicit"}, matrix_row{arch, "ade"}),
    [](const ::testing::TestParamInfo<matrix_row> &row) {
        return std::string(row.param.t.name) + "_" + row.param.overtype;
    });

}  // namespace
