// Step convergence of the pipe network: a looped storm sewer under the 10 x 7 valley of
// 20 m cells (40 mm/h for 30 min): junctions 1 and 2 take water (inlet type 5), 3 and 4
// (type 3), outlet 5 puts it onto its cell (888); six superlinks of two 0.3 m pipes, two
// of them flat, make two loops. Run at TIMESTEP 60, 20 and 5 s: at 60 and 20 s the water
// the inlets take, the network's outflow and the outlet volume lie within 3 % of the
// 5 s run's, every hydrograph line (the mean of its step) within 3 % of its peak at 20 s
// and 5 % at 60 s; at every step the network's own continuity error and the water its
// bounds add stay within 0.5 % of what it took, its printed end volume is the water its
// report holds, and the global balance closes by hand; the 60 s run cuts its steps.
#include <gtest/gtest.h>

#include <algorithm>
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

const char *const network = R"(SJUNC 1 14.400 12.300 1.0 5 30.0 170.0 2 2
SJUNC 2 14.400 12.300 1.0 5 110.0 170.0 6 2
SJUNC 3 12.800 10.700 1.0 3 30.0 90.0 2 6
SJUNC 4 12.800 10.700 1.0 3 110.0 90.0 6 6
SJUNC 5 10.400 8.300 1.0 888 70.0 30.0 4 9
CONNECT 1 1 3
CONNECT 2 2 4
CONNECT 3 1 2
CONNECT 4 3 4
CONNECT 5 3 5
CONNECT 6 4 5
)";

// Superlink l: its three nodes (ground, invert, x, y, column, row) and its pipes' slope and length.
struct node { double ground, invert, x, y; int col, row; };
struct superlink { node n[3]; double slope, length; };
const superlink superlinks[] = {
    {{{14.4, 12.3, 30, 170, 2, 2}, {13.6, 11.5, 30, 130, 2, 4}, {12.8, 10.7, 30, 90, 2, 6}}, 0.02, 40.0},
    {{{14.4, 12.3, 110, 170, 6, 2}, {13.6, 11.5, 110, 130, 6, 4}, {12.8, 10.7, 110, 90, 6, 6}}, 0.02, 40.0},
    {{{14.4, 12.3, 30, 170, 2, 2}, {13.2, 12.3, 70, 170, 4, 2}, {14.4, 12.3, 110, 170, 6, 2}}, 0.0, 40.0},
    {{{12.8, 10.7, 30, 90, 2, 6}, {11.6, 10.7, 70, 90, 4, 6}, {12.8, 10.7, 110, 90, 6, 6}}, 0.0, 40.0},
    {{{12.8, 10.7, 30, 90, 2, 6}, {11.4, 9.5, 50, 60, 3, 8}, {10.4, 8.3, 70, 30, 4, 9}}, 0.03328, 36.06},
    {{{12.8, 10.7, 110, 90, 6, 6}, {11.4, 9.5, 90, 60, 5, 8}, {10.4, 8.3, 70, 30, 4, 9}}, 0.03328, 36.06},
};

struct run_result { std::string out, summary, hydrograph; };

run_result run(int step) {
    testsupport::scratch_dir d;
    d.write("mask.asc", project_text::grid_of(10, 7, 20.0, [](int, int) { return std::string("1"); }));
    d.write("elev.asc", project_text::grid_of(10, 7, 20.0, [](int r, int c) {
                return project_text::number(13.6 - 0.4 * (r - 1) + 0.6 * std::abs(c - 4));
            }));
    std::ostringstream net;
    net << network;
    for (int l = 1; l <= 6; ++l) {
        const superlink &s = superlinks[l - 1];
        net << "SLINK " << l << " 2\n";
        for (int k = 0; k < 3; ++k)
            net << "NODE " << k + 1 << ' ' << s.n[k].ground << ' ' << s.n[k].invert << " 0.5 " << (k == 1 ? 2 : 0) << ' '
                << s.n[k].x << ' ' << s.n[k].y << ' ' << s.n[k].col << ' ' << s.n[k].row << '\n';
        for (int k = 1; k <= 2; ++k) net << "PIPE " << k << " 1 0.3 0.0 " << s.slope << " 0.013 " << s.length << " 0.0\n";
    }
    d.write("pipes.net", net.str());
    d.write("pipes.gpi", "GRIDPIPEFILE\nPIPECELLS 1\nCELLIJ 3 6\nNUMPIPES 1\nSPIPE 1 2 1.0\n");
    for (const char *dir : {"slink", "debug"}) std::filesystem::create_directory(d.path() / dir);
    d.write("run.prj", "KORVAPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nMANNING_N 0.05\nSUMMARY run.sum\n"
                       "OUTLET_HYDRO run.otl\nROWS 10\nCOLS 7\nGRIDSIZE 20\nTIMESTEP " + std::to_string(step) +
                       "\nHYD_FREQ 1\nMAP_FREQ 15\nOUTROW 10\nOUTCOL 4\nOUTSLOPE 0.02\nOVERTYPE explicit\nQUIET\n"
                       "START_DATE 2021 7 12\nSTART_TIME 14 0\nTOT_TIME 120\nPRECIP_UNIF\nRAIN_INTENSITY 40\n"
                       "RAIN_DURATION 30\nSTORM_SEWER pipes.net\nGRID_PIPE pipes.gpi\n");
    const auto r = d.run(KORVA_EXE, {"run.prj"});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    run_result out{r.out, d.read("run.sum"), d.read("run.otl")};
    // The valley by hand: rain = discharge + the surface and the pipes at the end, less
    // the water the bounds added and what the scheme made.
    const std::string &s = out.summary;
    const double rest = value_after(s, "Total precipitation:") + value_after(s, "Water added by the pipe depth bounds:") +
                        value_after(s, "Pipe water the scheme made (lost if negative):") -
                        value_after(s, "Total discharge:") - value_after(s, "Final surface volume:") -
                        value_after(s, "Final pipe network volume:");
    EXPECT_NEAR(rest, 0.0, 0.03) << step << " s\n" << s;
    EXPECT_NEAR(value_after(s, "Final pipe network volume:"), value_after(r.out, "Volume End:", r.out.rfind("Volume End:")),
                0.01);
    return out;
}

TEST(KorvaStepConvergence, PipeNetworkConvergesInItsTimeStep) {
    const run_result r60 = run(60), r20 = run(20), r5 = run(5);
    const double taken = value_after(r5.summary, "Taken by pipe inlets:");
    ASSERT_GT(taken, 150.0);  // a third of the rain
    for (const run_result *r : {&r60, &r20})
        for (const char *line : {"Taken by pipe inlets:", "Spilled from pipes onto the land:", "Total discharge:"})
            EXPECT_NEAR(value_after(r->summary, line), value_after(r5.summary, line), 0.03 * value_after(r5.summary, line))
                << line << (r == &r60 ? " at 60 s" : " at 20 s");
    auto lines = [](const std::string &hydrograph) {
        std::istringstream in(hydrograph);
        std::vector<double> q;
        for (double t, v; in >> t >> v;) q.push_back(v);
        return q;
    };
    const std::vector<double> q60 = lines(r60.hydrograph), q20 = lines(r20.hydrograph), q5 = lines(r5.hydrograph);
    ASSERT_EQ(q20.size(), q5.size());
    ASSERT_EQ(q60.size(), q5.size());
    const double peak = *std::max_element(q5.begin(), q5.end());
    // A line is the mean discharge of the step that ends at its minute, so a run at dt
    // gives the flow at dt / 2 before it: the 5 s run's lines (2.5 s before theirs),
    // read between one minute's line and the next, give the same quantity.
    auto mean_of_step = [&](std::size_t k, double dt) {
        const double before = k > 0 ? q5[k - 1] : 0.0, back = (dt / 2.0 - 2.5) / 60.0;
        return q5[k] + back * (before - q5[k]);
    };
    for (std::size_t k = 0; k < q5.size(); ++k) {
        EXPECT_NEAR(q20[k], mean_of_step(k, 20.0), 0.03 * peak) << "line " << k + 1;
        EXPECT_NEAR(q60[k], mean_of_step(k, 60.0), 0.05 * peak) << "line " << k + 1;
    }
    for (const run_result *r : {&r60, &r20, &r5}) {
        EXPECT_LE(std::fabs(value_after(r->summary, "Pipe water the scheme made (lost if negative):")), 0.005 * taken);
        EXPECT_LE(std::fabs(value_after(r->summary, "Water added by the pipe depth bounds:")), 0.005 * taken);
    }
    // The 60 s step is cut where its solution would not keep its water, and says so.
    EXPECT_EQ(r60.summary.find("Pipe network steps cut: 0 of"), std::string::npos);
    EXPECT_NE(r60.summary.find("Pipe network steps cut:"), std::string::npos);
}

// The step matrix's pipe row: five junctions of 0.05 m2 in loops under a 12 x 9 valley of 20 m
// cells (50 mm/h for 40 min). At every step from 1 to 60 s: status 0, the scheme makes or loses
// under 0.5 % of the intake, the balance closes by hand; intake and outflow within 3 % of the
// 1 s run's up to 20 s, 5 % at 30 and 60 s; at 300 s the intake within 3 %.
TEST(KorvaStepConvergence, SmallJunctionsKeepTheirWaterAtEveryStep) {
    // Junction: ground, invert, inlet type, x, y, column, row; superlink: ends, middle node
    // (ground, invert, x, y, column, row), pipes' slope and length.
    const double J[5][7] = {{26, 24.5, 5, 90, 210, 5, 2}, {24.4, 22.9, 3, 50, 130, 3, 6}, {24.4, 22.9, 3, 130, 130, 7, 6},
                            {21.2, 19.7, 3, 90, 50, 5, 10}, {20.6, 19.1, 888, 90, 30, 5, 11}};
    const double L[6][10] = {{1, 2, 25.2, 23.7, 70, 170, 4, 4, 0.01789, 44.72}, {1, 3, 25.2, 23.7, 110, 170, 6, 4, 0.01789, 44.72},
                             {2, 3, 23.6, 22.9, 90, 130, 5, 6, 0, 40}, {2, 4, 22.8, 21.3, 70, 90, 4, 8, 0.03578, 44.72},
                             {3, 4, 22.8, 21.3, 110, 90, 6, 8, 0.03578, 44.72}, {4, 5, 21.2, 19.4, 90, 40, 5, 10, 0.03, 10}};
    std::ostringstream net;
    auto node = [&](int k, const double *n, int type) {
        net << "NODE " << k << ' ' << n[0] << ' ' << n[1] << " 0.5 " << type << ' ' << n[3] << ' ' << n[4] << ' ' << n[5] << ' ' << n[6] << '\n';
    };
    for (int j = 0; j < 5; ++j) net << "SJUNC " << j + 1 << ' ' << J[j][0] << ' ' << J[j][1] << " 0.05 " << J[j][2] << ' ' << J[j][3] << ' ' << J[j][4] << ' ' << J[j][5] << ' ' << J[j][6] << '\n';
    for (int l = 0; l < 6; ++l) net << "CONNECT " << l + 1 << ' ' << L[l][0] << ' ' << L[l][1] << '\n';
    for (int l = 0; l < 6; ++l) {
        const double *us = J[int(L[l][0]) - 1], *ds = J[int(L[l][1]) - 1], mid[7] = {L[l][2], L[l][3], 0, L[l][4], L[l][5], L[l][6], L[l][7]};
        net << "SLINK " << l + 1 << " 2\n";
        node(1, us, 0), node(2, mid, 2), node(3, ds, 0);
        for (int k = 1; k <= 2; ++k) net << "PIPE " << k << " 1 0.5 0.0 " << L[l][8] << " 0.013 " << L[l][9] << " 0.0\n";
    }
    auto run = [&](int step, int status = 0) {
        testsupport::scratch_dir d;
        d.write("mask.asc", project_text::grid_of(12, 9, 20.0, [](int, int) { return std::string("1"); }));
        d.write("elev.asc", project_text::grid_of(12, 9, 20.0, [](int r, int c) { return project_text::number(26.6 + 0.4 * std::abs(c - 5) - 0.6 * (r - 1)); }));
        d.write("pipes.net", net.str());
        d.write("pipes.gpi", "GRIDPIPEFILE\nPIPECELLS 1\nCELLIJ 4 4\nNUMPIPES 1\nSPIPE 1 2 1.0\n");
        for (const char *dir : {"slink", "debug"}) std::filesystem::create_directory(d.path() / dir);
        d.write("p.prj", "KORVAPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nMANNING_N 0.05\nSUMMARY p.sum\nOUTLET_HYDRO p.otl\nROWS 12\nCOLS 9\n"
                         "GRIDSIZE 20\nTIMESTEP " + std::to_string(step) + "\nHYD_FREQ 1\nMAP_FREQ 1000\nOUTROW 12\nOUTCOL 5\nOUTSLOPE 0.03\n"
                         "OVERTYPE explicit\nQUIET\nSTART_DATE 2021 7 12\nSTART_TIME 14 0\nTOT_TIME 45\nPRECIP_UNIF\nRAIN_INTENSITY 50\n"
                         "RAIN_DURATION 40\nSTORM_SEWER pipes.net\nGRID_PIPE pipes.gpi\n");
        const auto r = d.run(KORVA_EXE, {"p.prj"});
        EXPECT_EQ(r.exit_status, status) << step << " s";
        return status == 0 ? d.read("p.sum") : r.out;
    };
    const std::string one = run(1);
    const double taken = value_after(one, "Taken by pipe inlets:"), out = value_after(one, "Spilled from pipes onto the land:");
    ASSERT_GT(taken, 450.0);
    const std::vector<int> steps = testsupport::reduced_size ? std::vector<int>{60, 10} : std::vector<int>{60, 30, 20, 15, 12, 10, 8, 6, 5, 4, 2, 1};
    for (int step : steps) {
        const std::string s = step == 1 ? one : run(step);
        const double t = value_after(s, "Taken by pipe inlets:"), share = step <= 20 ? 0.03 : 0.05;
        EXPECT_LE(std::fabs(value_after(s, "Pipe water the scheme made (lost if negative):")), 0.005 * t) << step << " s";
        EXPECT_NEAR(t, taken, share * taken) << step << " s";
        EXPECT_NEAR(value_after(s, "Spilled from pipes onto the land:"), out, share * out) << step << " s";
        const double rest = value_after(s, "Total precipitation:") + value_after(s, "Water added by the pipe depth bounds:") +
                            value_after(s, "Pipe water the scheme made (lost if negative):") - value_after(s, "Total discharge:") -
                            value_after(s, "Final surface volume:") - value_after(s, "Final pipe network volume:");
        EXPECT_NEAR(rest, 0.0, 0.05) << step << " s";
    }
    // At 300 s, where the storage of its pipes' rows that followed their secants
    // from the start lost water even in sub-steps of 300 / 64 s and the run
    // stopped, the network keeps its water and takes what the 1 s run takes.
    const std::string five = run(300);
    const double t = value_after(five, "Taken by pipe inlets:");
    EXPECT_NEAR(t, taken, 0.03 * taken);
    EXPECT_LE(std::fabs(value_after(five, "Pipe water the scheme made (lost if negative):")), 0.005 * t);
}

}  // namespace
