// Tests of the end-of-run report: the pre-processor hydrograph file, the channel
// hotstart and backwater profiles, the closing records of data sets and series,
// the groundwater and overland hotstarts, the calibration line, the run's water
// balances on hand-computed volumes, and the streams the report opens and closes.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/model/framework_test_support.h"
#include "model/output/dataset_writer.h"
#include "model/core/globals.h"
#include "model/core/grid_map.h"
#include "model/channel/channel_setup.h"
#include "model/output/link_node_series.h"
#include "model/core/model_state.h"
#include "model/output/output_writers.h"
#include "model/output/run_summary.h"
#include "tests/model/output_test_support.h"

namespace {

using frameworktest::capture_stdout;
using namespace outputtest;

class RunSummary : public frameworktest::globals_reset {
protected:
    void SetUp() override {
        frameworktest::globals_reset::SetUp();
        make_grid(s);
    }
    // Runs the report with a summary file and returns the summary's text.
    std::string report() {
        s.summary_file = std::fopen("summary.txt", "w");
        write_run_summary(s);
        std::fclose(s.summary_file);
        s.summary_file = nullptr;
        return read_text("summary.txt");
    }
    frameworktest::in_scratch_dir dir;
    model_state s;
};

// Outlet hydrograph text of n lines in the event layout, discharge 0.5 k at line k.
std::string outlet_lines(int n) {
    std::string text;
    char line[64];
    for (int k = 1; k <= n; ++k) {
        std::snprintf(line, sizeof line, "%8.2lf %9.3lf\n", 5.0 * k, 0.5 * k);
        text += line;
    }
    return text;
}

std::string zep_of(const std::string &outlet, const char *points, long count, int max_points) {
    write_text("outlet.otl", outlet);
    if (points) write_text("points.txt", points);
    std::FILE *o = std::fopen("outlet.otl", "r");
    std::FILE *p = points ? std::fopen("points.txt", "r") : nullptr;
    std::FILE *z = std::fopen("zep.hyd", "w");
    write_zep_hydrograph_file(p, o, z, 20040305, 830, 30, count, max_points);
    std::fclose(z);
    if (p) std::fclose(p);
    std::fclose(o);
    return read_text("zep.hyd");
}

// ---- pre-processor hydrograph file ----

TEST_F(RunSummary, ZepFileOfAHundredOutletLinesHasTenLinesOfTen) {
    const std::vector<std::string> l =
        testsupport::split_lines(zep_of(outlet_lines(100), nullptr, 100, 0));
    ASSERT_EQ(l.size(), 6u + 10u);
    EXPECT_EQ(l[0], "KORVAHA_ZEP_HYDROGRAPH_FILE");
    EXPECT_EQ(l[1], "0");
    EXPECT_EQ(l[2], "20040305");
    EXPECT_EQ(l[3], "830");
    EXPECT_EQ(l[4], "30");
    EXPECT_EQ(l[5], "100");
    for (int r = 0; r < 10; ++r) {
        std::istringstream in(l[6 + static_cast<std::size_t>(r)]);
        double v = 0;
        int n = 0;
        while (in >> v) {
            ++n;
            EXPECT_DOUBLE_EQ(v, 0.5 * (10 * r + n));
        }
        EXPECT_EQ(n, 10);
    }
    EXPECT_EQ(l[6], "     0.5000      1.0000      1.5000      2.0000      2.5000      3.0000 "
                    "     3.5000      4.0000      4.5000      5.0000");
}

TEST_F(RunSummary, ZepFileEndsAShortLastLine) {
    const std::vector<std::string> l =
        testsupport::split_lines(zep_of(outlet_lines(25), nullptr, 25, 0));
    ASSERT_EQ(l.size(), 6u + 3u);
    EXPECT_EQ(l[8], "    10.5000     11.0000     11.5000     12.0000     12.5000");
}

TEST_F(RunSummary, PointLinesWithoutACountLineGiveNoPointHydrographs) {
    // The point-hydrograph output holds only data lines: the first is no count.
    const std::vector<std::string> l = testsupport::split_lines(
        zep_of(outlet_lines(3), "    5.00000000     0.100000     0.200000 \n", 3, 2));
    ASSERT_EQ(l.size(), 7u);
    EXPECT_EQ(l[1], "0");
    EXPECT_EQ(l[6], "     0.5000      1.0000      1.5000");
}

TEST_F(RunSummary, CountBeyondThePointsIsRefused) {
    const std::vector<std::string> l =
        testsupport::split_lines(zep_of(outlet_lines(1), "3\na\nb\nc\n", 1, 2));
    EXPECT_EQ(l[1], "0");
}

TEST_F(RunSummary, PointHydrographsFollowTheirDescriptions) {
    const char *points =
        "2\n"
        "link 3 node 1\n"
        "link 4 node 2\n"
        "5.0 0.25 1.5\n"
        "10.0 0.75 2.5\n";
    const std::vector<std::string> l = testsupport::split_lines(zep_of(outlet_lines(2), points, 2, 2));
    ASSERT_EQ(l.size(), 6u + 2u + 1u + 2u);
    EXPECT_EQ(l[1], "2");
    EXPECT_EQ(l[6], "link 3 node 1");
    EXPECT_EQ(l[7], "link 4 node 2");
    EXPECT_EQ(l[8], "     0.5000      1.0000");
    EXPECT_EQ(l[9], "     0.2500      0.7500");
    EXPECT_EQ(l[10], "     1.5000      2.5000");
}

TEST_F(RunSummary, ReportReopensTheHydrographsUnderTheirRunPrefix) {
    file_prefix_on = 1;
    file_prefix_number = 2;
    s.quiet = 1;
    s.zep_hydro_on = 1;
    s.zep_hydro_name = "run.zep";
    s.outlet_hydro_name = "\"outlet.otl\"";
    // The outlet file is still open for writing and holds unflushed lines.
    s.outlet_hydro_file = std::fopen("2_outlet.otl", "w");
    std::fputs(outlet_lines(12).c_str(), s.outlet_hydro_file);
    s.outlet_line_count = 12;
    s.packed_date = 19990101;
    s.packed_time = 1200;
    s.hydrograph_interval_steps = 6;
    report();
    std::fclose(s.outlet_hydro_file);
    s.outlet_hydro_file = nullptr;
    const std::vector<std::string> l = testsupport::split_lines(read_text("2_run.zep"));
    ASSERT_EQ(l.size(), 6u + 2u);
    EXPECT_EQ(l[2], "19990101");
    EXPECT_EQ(l[5], "12");
    EXPECT_EQ(l[7], "     5.5000      6.0000");
}

TEST_F(RunSummary, MissingOutletFilePrintsTheAbortAndGoesOn) {
    s.zep_hydro_on = 1;
    s.zep_hydro_name = "run.zep";
    s.outlet_hydro_name = "never_written.otl";
    const std::string out = capture_stdout([&] { report(); });
    EXPECT_NE(out.find("\n\nError: Unable to open files to write the ZEP hydrograph file.\n Write aborted.\n"),
              std::string::npos);
    EXPECT_EQ(error_record.fatal, 0);
    EXPECT_FALSE(std::filesystem::exists("run.zep"));
}

// ---- channel state files ----

TEST_F(RunSummary, ChannelHotstartHasLinkNodeDepthAndDischarge) {
    channel_network net;
    make_network(net);
    std::FILE *f = std::fopen("chan.hot", "w");
    write_channel_hotstart(f, net);
    std::fclose(f);
    const std::vector<std::string> l = testsupport::split_lines(read_text("chan.hot"));
    ASSERT_EQ(l.size(), 2u + 3u + 2u);
    EXPECT_EQ(l[0], "   1    1    0.250    1.625");
    EXPECT_EQ(l[1], "   1    2    0.500    1.750");
    // Parsed back: every record gives the node's depth above the bed.
    for (const std::string &line : l) {
        int link = 0, node = 0;
        double depth = 0, q = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %lf %lf", &link, &node, &depth, &q), 4);
        EXPECT_NEAR(depth, net.yp[node][link] - net.bel[node][link], 5e-4);
        EXPECT_NEAR(q, net.qp[node][link], 5e-4);
    }
}

TEST_F(RunSummary, ChannelHotstartReadsBackThroughTheChannelSetUp) {
    make_network(s.channels);
    std::FILE *f = std::fopen("chan.hot", "w");
    write_channel_hotstart(f, s.channels);
    std::fclose(f);
    // A later run with the same beds but still water picks the state up again.
    model_state next;
    make_network(next.channels);
    next.channels.comp_node_count.obtain(3);
    for (int l = 1; l <= 3; ++l) {
        next.channels.comp_node_count[l] = next.channels.node_count[l];
        for (int n = 1; n <= 3; ++n) {
            next.channels.yp[n][l] = next.channels.bel[n][l];
            next.channels.qp[n][l] = 0.0;
        }
    }
    next.read_chan_hotstart_on = 1;
    next.read_chan_hotstart_name = "chan.hot";
    read_channel_hotstart(next);
    EXPECT_EQ(error_record.fatal, 0);
    for (int l = 1; l <= 3; ++l)
        for (int n = 1; n <= next.channels.node_count[l]; ++n) {
            EXPECT_NEAR(next.channels.yp[n][l], s.channels.yp[n][l], 5e-4) << l << " " << n;
            EXPECT_NEAR(next.channels.qp[n][l], s.channels.qp[n][l], 5e-4) << l << " " << n;
        }
    // A node the file does not hold keeps its still water.
    EXPECT_DOUBLE_EQ(next.channels.yp[3][1], next.channels.bel[3][1]);
}

TEST_F(RunSummary, BackwaterProfilesSkipStructuresAndWithLakesLakeLinks) {
    channel_network net;
    make_network(net);
    net.link_type[2] = 2;  // a type-2 link is always skipped
    std::FILE *w = std::fopen("wse.txt", "w");
    std::FILE *q = std::fopen("q.txt", "w");
    write_backwater_profiles(w, q, net, false);
    std::fclose(w);
    std::fclose(q);
    EXPECT_EQ(read_text("wse.txt"), "1 1 101.250000 \n1 2 102.500000 \n");
    EXPECT_EQ(read_text("q.txt"), "1 1 1.625000\n1 2 1.750000\n");
    net.link_type[2] = 4;
    w = std::fopen("wse.txt", "w");
    write_backwater_profiles(w, nullptr, net, false);
    std::fclose(w);
    EXPECT_EQ(testsupport::split_lines(read_text("wse.txt")).size(), 5u);  // lake kept
    w = std::fopen("wse.txt", "w");
    write_backwater_profiles(w, nullptr, net, true);
    std::fclose(w);
    EXPECT_EQ(testsupport::split_lines(read_text("wse.txt")).size(), 2u);
}

// A trapezoid link of four points read from a channel file: three computational
// nodes, and a lake that has since taken the third one over.
void make_read_network(channel_network &net) {
    net.link_count = 1;
    net.max_node_count = 4;
    net.link_type.obtain(1);
    net.node_count.obtain(1);
    net.comp_node_count.obtain(1);
    net.og_node_count.obtain(1);
    net.link_type[1] = 1;
    net.node_count[1] = 4;
    net.og_node_count[1] = 3;
    net.comp_node_count[1] = 2;
    net.yp.obtain(4, 1);
    net.bel.obtain(4, 1);
    net.qp.obtain(4, 1);
    for (int n = 1; n <= 4; ++n) {
        net.bel[n][1] = 10.0 - n;
        net.yp[n][1] = net.bel[n][1] + 0.5 * n;
        net.qp[n][1] = 2.0 * n;
    }
}

TEST_F(RunSummary, ChannelStateFilesHoldOnlyTheComputationalNodesAsRead) {
    make_read_network(s.channels);
    std::FILE *f = std::fopen("chan.hot", "w");
    write_channel_hotstart(f, s.channels);
    std::fclose(f);
    // Three nodes: the lake-held third one too, but not the bounding fourth point.
    EXPECT_EQ(read_text("chan.hot"),
              "   1    1    0.500    2.000\n   1    2    1.000    4.000\n"
              "   1    3    1.500    6.000\n");
    std::FILE *w = std::fopen("wse.txt", "w");
    std::FILE *q = std::fopen("q.txt", "w");
    write_backwater_profiles(w, q, s.channels, false);
    std::fclose(w);
    std::fclose(q);
    EXPECT_EQ(read_text("wse.txt"), "1 1 9.500000 \n1 2 9.000000 \n1 3 8.500000 \n");
    EXPECT_EQ(read_text("q.txt"), "1 1 2.000000\n1 2 4.000000\n1 3 6.000000\n");

    // The next run reads every written record back: its network as read has the
    // three nodes again.
    model_state next;
    make_read_network(next.channels);
    next.channels.comp_node_count[1] = 3;
    for (int n = 1; n <= 4; ++n) {
        next.channels.yp[n][1] = next.channels.bel[n][1];
        next.channels.qp[n][1] = 0.0;
    }
    next.read_chan_hotstart_on = 1;
    next.read_chan_hotstart_name = "chan.hot";
    read_channel_hotstart(next);
    EXPECT_EQ(error_record.fatal, 0);
    for (int n = 1; n <= 3; ++n) {
        EXPECT_NEAR(next.channels.yp[n][1], s.channels.yp[n][1], 5e-4) << n;
        EXPECT_NEAR(next.channels.qp[n][1], s.channels.qp[n][1], 5e-4) << n;
    }
    EXPECT_DOUBLE_EQ(next.channels.yp[4][1], next.channels.bel[4][1]);
}

TEST_F(RunSummary, ReportWritesTheChannelFilesItsCardsAsk) {
    make_network(s.channels);
    s.channels.lake_count = 1;  // the lake link of the network is skipped
    s.chan_explicit = 1;
    s.explic_backwater = 1;
    s.wat_surf_profile_out_file = std::fopen("wse.out", "w");
    s.chan_hotstart_out_file = std::fopen("hot.out", "w");
    report();
    std::fclose(s.wat_surf_profile_out_file);
    std::fclose(s.chan_hotstart_out_file);
    s.wat_surf_profile_out_file = s.chan_hotstart_out_file = nullptr;
    EXPECT_EQ(testsupport::split_lines(read_text("wse.out")).size(), 2u);  // link 1 only
    EXPECT_EQ(testsupport::split_lines(read_text("hot.out")).size(), 7u);
}

// ---- final records of data sets and series ----

TEST_F(RunSummary, AsciiDataSetsEndWithEnddsAndTheFloodGridGetsItsMaximum) {
    s.datasets_on = 1;
    s.depth_out = 1;
    s.project.depth.name = "depth.dat";
    s.flood_grid_on = 1;
    s.flood_grid_name = "flood.dat";
    s.elapsed_minutes = 120.0;
    fill_cells(s.max_depth, [](int c) { return 0.125 * c; });
    open_constituent_outputs(s);
    ASSERT_EQ(error_record.code, 0);
    report();
    for (auto &f : s.dataset_files) f.close();
    const std::vector<std::string> depth = testsupport::split_lines(read_text("depth.dat"));
    EXPECT_EQ(depth.back(), "ENDDS");
    const std::vector<std::string> flood = testsupport::split_lines(read_text("flood.dat"));
    ASSERT_EQ(flood.size(), 7u + 1u + 24u + 1u);
    EXPECT_EQ(flood[7], "TS 1 120.000000");
    EXPECT_DOUBLE_EQ(std::stod(flood[20]), 0.125);   // cell 1
    EXPECT_DOUBLE_EQ(std::stod(flood[30]), 1.125);   // cell 9
    EXPECT_EQ(flood.back(), "ENDDS");
}

TEST_F(RunSummary, BinaryDataSetEndsWithTheInt210) {
    s.datasets_on = 1;
    s.binary_datasets = 1;
    s.inf_depth_out = 1;
    s.project.inf_depth.name = "inf.bin";
    open_constituent_outputs(s);
    report();
    s.dataset_files[grid_out_infiltrated_depth].close();
    const std::vector<unsigned char> b = read_bytes("inf.bin");
    ASSERT_EQ(b.size(), 104u);
    EXPECT_EQ(le_int32(b, 100), 210);
}

TEST_F(RunSummary, DrainInitialisationRunLeavesTheGridDataSetsOpenEnded) {
    s.datasets_on = 1;
    s.depth_out = 1;
    s.project.depth.name = "depth.dat";
    s.chan_drain_init = 1;
    open_constituent_outputs(s);
    report();
    s.dataset_files[grid_out_depth].close();
    EXPECT_EQ(read_text("depth.dat").find("ENDDS"), std::string::npos);
}

TEST_F(RunSummary, FloodStreamGetsALastBlockNumberedOne) {
    make_network(s.channels);
    s.chan.yp_max_flood.obtain(3, 3);
    s.chan.yp_max_flood[1][1] = 0.75;
    s.chan.yp_max_flood[2][1] = 1.25;
    s.flood_stream_file = std::fopen("flood.lnd", "w");
    report();
    std::fclose(s.flood_stream_file);
    s.flood_stream_file = nullptr;
    const std::vector<std::string> l = testsupport::split_lines(read_text("flood.lnd"));
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0], "TS    1");
    EXPECT_EQ(l[1], "2   1  0.75000   1  1.25000   ");
}

// ---- hotstart and state maps ----

TEST_F(RunSummary, RunWithoutGroundwaterWritesNoHotstartFile) {
    report();
    EXPECT_FALSE(std::filesystem::exists("hotstart_file"));
}

TEST_F(RunSummary, GroundwaterHotstartReadsBackAsTheWaterTable) {
    s.groundwater_on = 1;
    fill_cells(s.water_table_elevation, [](int c) { return 50.0 + 0.5 * c; });
    report();
    const map_read_back back = read_map_back(s, "hotstart_file");
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(error_record.fatal, 0);
    for (int c = 1; c <= grid_cells; ++c) EXPECT_NEAR(back.values[c], 50.0 + 0.5 * c, 1e-6);
}

TEST_F(RunSummary, OverlandHotstartIsTheFinalDepthGrid) {
    s.project.write_ov_hotstart.given = 1;
    s.project.write_ov_hotstart.name = "ov.hot";
    fill_cells(s.depth, [](int c) { return 0.001 * c; });
    report();
    const std::vector<std::string> l = testsupport::split_lines(read_text("ov.hot"));
    ASSERT_EQ(l.size(), 9u);
    EXPECT_EQ(l[8], "0.007000 0.008000 0.009000 0.000000 ");
}

TEST_F(RunSummary, OverlandHotstartThatCannotBeOpenedIsReported) {
    s.project.write_ov_hotstart.given = 1;
    s.project.write_ov_hotstart.name = "no_dir/ov.hot";
    const std::string out = capture_stdout([&] { report(); });
    EXPECT_NE(out.find("Can't open overland hotstart file for writing: no_dir/ov.hot\n"),
              std::string::npos);
    EXPECT_EQ(error_record.fatal, 1);
}

TEST_F(RunSummary, SaturatedSourceMapHasIntegersAndZeroOutside) {
    array_1d<int> v;
    v.obtain(grid_cells);
    for (int c = 1; c <= grid_cells; ++c) v[c] = c % 2;
    std::FILE *f = std::fopen("sat.map", "w");
    write_satsource_map(f, 3, 4, 1.0, 0.0, 1.0, 0.0, s.cell_number_grid, v);
    std::fclose(f);
    const std::vector<std::string> l = testsupport::split_lines(read_text("sat.map"));
    ASSERT_EQ(l.size(), 9u);
    EXPECT_EQ(l[5], "cols:     4");
    EXPECT_EQ(l[6], "1 0 0 1 ");
    EXPECT_EQ(l[7], "0 0 1 0 ");
}

// ---- closing and the calibration line ----

TEST_F(RunSummary, InflowAndOverlandHotstartStreamsAreClosed) {
    s.outlet_inflow_file = std::fopen("q7.txt", "w");
    write_text("ov_in.map", "x\n");
    s.ov_hotstart_file = std::fopen("ov_in.map", "r");
    report();
    EXPECT_EQ(s.outlet_inflow_file, nullptr);
    EXPECT_EQ(s.ov_hotstart_file, nullptr);
}

TEST_F(RunSummary, CalibrationLineCarriesTheNextEventAndThePeak) {
    s.calibration_run = 1;
    s.optim_file.file = std::fopen("optim.out", "w");
    s.event_number = 2;
    s.peak_outlet_discharge = 1.5;
    report();
    s.discharge_in_cfs = 1;
    report();
    s.optim_file.close();
    EXPECT_EQ(read_text("optim.out"), "3      1.500000\n3     52.980000\n");
}

// ---- the run's water balance ----

TEST_F(RunSummary, BalanceOfAClosedRunHasNoError) {
    // Rain 1000 m3: 600 leave at the outlet, 300 infiltrate, 100 stay on the ground.
    s.water.move(ledger_node::atmosphere, ledger_node::surface, 1000.0);
    s.water.move(ledger_node::surface, ledger_node::outlet, 600.0);
    s.water.move(ledger_node::surface, ledger_node::front_soil, 300.0);
    s.final_overland_volume = 100.0;
    run_balance b = form_run_balance(s);
    EXPECT_DOUBLE_EQ(b.surface_in, 1000.0);
    EXPECT_DOUBLE_EQ(b.surface_out, 1000.0);
    EXPECT_DOUBLE_EQ(b.surface_error, 0.0);
    EXPECT_DOUBLE_EQ(b.overall_error, 0.0);
    // With Green and Ampt the infiltrated water is the soil's final storage.
    s.inf_green_ampt = 1;
    s.final_soil_volume = 300.0;
    b = form_run_balance(s);
    EXPECT_DOUBLE_EQ(b.overall_error, 0.0);
    // 20 m3 too much at the outlet is 2 percent created.
    s.water.move(ledger_node::surface, ledger_node::outlet, 20.0);
    b = form_run_balance(s);
    EXPECT_NEAR(b.surface_error, 2.0, 1e-12);
    const std::string text = report();
    EXPECT_NE(text.find("Mass balance error of surface components =               2.000000 percent\n"),
              std::string::npos);
    EXPECT_NE(text.find("GLOBAL MASS BALANCE CALCULATIONS \nAll volumes are in cubic meters \n \n"),
              std::string::npos);
    EXPECT_NE(text.find("Total precipitation:                                   1000.00\n"),
              std::string::npos);
}

TEST_F(RunSummary, GlobalLinesAreTheLedgersFlowsAndAnErrorBelowTheLastDigitHasNoSign) {
    // 1000 m3 of rain: 30 evaporate, 200 infiltrate, 400 reach the channels, which
    // pass 380 to the outlet and the surface 20 more; 350 stay on the ground
    // (less 1e-9: rounding), 20 in the channels. The pipes start from 5 m3 of
    // depth floors (their initial volume) and their bounds add 2 in the run.
    using n = ledger_node;
    s.chan_explicit = 1;
    s.storm_sewer_on = 1;
    const struct { n from, to; double volume; } flows[] = {
        {n::atmosphere, n::surface, 1000.0}, {n::surface, n::atmosphere, 30.0},
        {n::surface, n::front_soil, 200.0},  {n::surface, n::channels, 400.0},
        {n::channels, n::outlet, 380.0},     {n::surface, n::outlet, 20.0},
        {n::pipe_start_floor, n::pipes, 5.0}, {n::pipe_depth_bounds, n::pipes, 2.0}};
    for (const auto &f : flows) s.water.move(f.from, f.to, f.volume);
    s.final_overland_volume = 350.0 - 1e-9;
    s.final_channel_volume = 20.0;
    s.superlinks.slink_volume_start = 5.0;
    // The scheme's own solution made 1 m3 more: the network ends with 8.
    s.superlinks.slink_volume_end = 8.0;
    s.superlink_work.scheme_made = 1.0;
    const std::string text = report();
    for (const char *line : {"Total infiltration:                                     200.00\n",
                             "Total evaporation:                                       30.00\n",
                             "Lateral inflow into channels:                           400.00\n",
                             "Total discharge:                                        400.00\n",
                             "Water added by the pipe depth bounds:                     2.00\n",
                             "Pipe water the scheme made (lost if negative):            1.00\n",
                             "Mass balance error of surface components =               0.000000 percent\n",
                             // The bounds' 2 m3 are booked; the 1 m3 the scheme made shows: (1008 - 1007) / 1007.
                             "Overall mass balance error =                      0.099305 percent\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

TEST_F(RunSummary, WaterAddedByLiftingChannelAreasIsAnInflow) {
    // 1000 m3 of rain and 4 m3 made by the channel routing all leave at the outlet.
    s.chan_explicit = 1;
    s.water.move(ledger_node::atmosphere, ledger_node::surface, 1000.0);
    s.water.move(ledger_node::channel_floor, ledger_node::channels, 4.0);
    s.water.move(ledger_node::channels, ledger_node::outlet, 1004.0);
    const run_balance b = form_run_balance(s);
    EXPECT_DOUBLE_EQ(b.surface_in, 1004.0);
    EXPECT_DOUBLE_EQ(b.surface_error, 0.0);
    EXPECT_DOUBLE_EQ(b.overall_error, 0.0);
    EXPECT_NE(report().find("Water added by lifting channel areas:"), std::string::npos);
}

// Without rain the surface still has its own balance: 45 m3 at the start, 2.59 left
// and 42.41 discharged close it; a dry run with nothing has nothing to be off.
TEST_F(RunSummary, RunWithoutRainHasTheSurfacesOwnError) {
    s.initial_overland_volume = 45.0;
    s.final_overland_volume = 2.59;
    s.water.move(ledger_node::surface, ledger_node::outlet, 42.41);
    EXPECT_NEAR(form_run_balance(s).surface_error, 0.0, 1e-12);
    s.final_overland_volume = 3.59;  // 1 m3 made
    EXPECT_NEAR(form_run_balance(s).surface_error, 100.0 / 45.0, 1e-12);
    auto dry = std::make_unique<model_state>();
    EXPECT_DOUBLE_EQ(form_run_balance(*dry).surface_error, 0.0);
}

TEST_F(RunSummary, InterceptionAndLakeRainCountAsPrecipitation) {
    s.water.move(ledger_node::atmosphere, ledger_node::surface, 700.0);
    s.water.move(ledger_node::atmosphere, ledger_node::canopy, 200.0);
    s.water.move(ledger_node::atmosphere, ledger_node::overland_lakes, 100.0);
    s.initial_lake_volume = 10.0;
    s.final_lake_volume = 110.0;
    s.water.move(ledger_node::surface, ledger_node::outlet, 700.0);
    const run_balance b = form_run_balance(s);
    EXPECT_DOUBLE_EQ(b.surface_in, 1010.0);
    EXPECT_DOUBLE_EQ(b.surface_out, 1010.0);
}

TEST_F(RunSummary, GroundwaterBlockBalancesTheAquifer) {
    // Aquifer: 1000 m3 at the start, 200 recharge, 50 pumped, 1150 at the end.
    s.groundwater_on = 1;
    s.initial_gw_volume = 1000.0;
    s.final_gw_volume = 1150.0;
    s.water.move(ledger_node::root_zone, ledger_node::aquifer, 200.0);
    // 30 m3 percolated into fixed-head cells: their boundary's water, not recharge.
    s.water.move(ledger_node::root_zone, ledger_node::head_boundaries, 30.0);
    s.water.move(ledger_node::aquifer, ledger_node::wells, 50.0);
    std::string text = report();
    EXPECT_EQ(text.rfind("GROUNDWATER CALCULATIONS \n\n", 0), 0u);
    EXPECT_NE(text.find("Sat/unsat. trickery (into gw) =            0.00 \n"), std::string::npos);
    EXPECT_NE(text.find("Mass Balance error =                       0.00 %  \n"), std::string::npos);
    EXPECT_NE(text.find("Which is not exactly calculated \n"), std::string::npos);
    // 12 m3 short at the end of 1200 is -1 percent.
    s.final_gw_volume = 1138.0;
    text = report();
    EXPECT_NE(text.find("Mass Balance error =                      -1.00 %  \n"), std::string::npos);
}

TEST_F(RunSummary, HeadBoundaryFluxAndTheFloorCloseTheAquiferBalance) {
    // 1000 m3 at the start, 1300 at the end: 200 recharge, 90 through the fixed
    // heads, 10 added by the floor of the saturated thickness.
    s.groundwater_on = 1;
    s.initial_gw_volume = 1000.0;
    s.final_gw_volume = 1300.0;
    s.water.move(ledger_node::root_zone, ledger_node::aquifer, 200.0);
    s.water.move(ledger_node::head_boundaries, ledger_node::aquifer, 90.0);
    s.water.move(ledger_node::aquifer_floor, ledger_node::aquifer, 10.0);
    const std::string text = report();
    EXPECT_NE(text.find("Flux across head boundaries =             90.00 \n"), std::string::npos) << text;
    EXPECT_NE(text.find("Total inputs =                           200.00 \n"), std::string::npos) << text;
    EXPECT_NE(text.find("Added by the aquifer floor =              10.00 \n"), std::string::npos) << text;
    EXPECT_NE(text.find("Mass Balance error =                       0.00 %  \n"), std::string::npos) << text;
    char line[80];
    std::snprintf(line, sizeof line, "%-48s%14.2lf\n", "Groundwater across bounds:", 90.0);
    EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST_F(RunSummary, AquiferExchangesCountOnceWithTheSignOfTheirDirection) {
    // 1000 m3 at the start; each case moves the aquifer by a known amount through
    // one exchange and ends at 1000 + that amount, so the error must be 0.
    struct exchange_case {
        const char *what;
        double soil_in, seepage_in, seepage_out, lake_in, lake_out, withheld, leakage, change;
    };
    const exchange_case cases[] = {
        // The soil gave the aquifer 40 m3 (no exfiltration).
        {"soil into aquifer", 40.0, 0, 0, 0, 0, 0, 0, 40.0},
        // The aquifer gave the soil 25 m3 (exfiltration +25).
        {"aquifer into soil", -25.0, 0, 0, 0, 0, 0, 0, -25.0},
        // Positive seepage: 60 m3 from the aquifer into the channels, 15 back.
        {"gaining channel", 0, 60.0, 15.0, 0, 0, 0, 0, -45.0},
        // Lake cells: 20 m3 into the lake, 5 from it.
        {"gaining lake", 0, 0, 0, 20.0, 5.0, 0, 0, -15.0},
        // 30 m3 of leakage asked, 12 held back by the floor of the thickness.
        {"floor holds a sink", 0, 0, 0, 0, 0, 12.0, 30.0, -18.0},
    };
    for (const exchange_case &c : cases) {
        SCOPED_TRACE(c.what);
        s.groundwater_on = 1;
        s.initial_gw_volume = 1000.0;
        s.water.clear();
        s.water.move(ledger_node::root_zone, ledger_node::water_table, c.soil_in);
        s.water.move(ledger_node::water_table, ledger_node::aquifer, c.soil_in);
        s.water.move(ledger_node::aquifer, ledger_node::channels, c.seepage_in);
        s.water.move(ledger_node::channels, ledger_node::aquifer, c.seepage_out);
        s.water.move(ledger_node::aquifer, ledger_node::channel_lakes, c.lake_in);
        s.water.move(ledger_node::channel_lakes, ledger_node::aquifer, c.lake_out);
        s.water.move(ledger_node::aquifer_floor, ledger_node::aquifer, c.withheld);
        s.water.move(ledger_node::aquifer, ledger_node::deep_aquifer, c.leakage);
        s.final_gw_volume = 1000.0 + c.change;
        std::string text = report();
        EXPECT_NE(text.find("Mass Balance error =                       0.00 %  \n"), std::string::npos) << text;
        char line[80];
        // What the aquifer gave the soil; without it the line reads 0.00, not -0.00.
        std::snprintf(line, sizeof line, "Exfiltration volume =            %14.2lf \n", std::max(0.0, -c.soil_in));
        EXPECT_NE(text.find(line), std::string::npos) << text;
        // 10 m3 more at the end than the exchanges explain: +10 / (1000 + inputs).
        const double inputs = c.soil_in + c.seepage_out + c.lake_out + c.withheld;
        s.final_gw_volume = 1010.0 + c.change;
        text = report();
        std::snprintf(line, sizeof line, "Mass Balance error =             %14.2lf %%  \n",
                      100.0 * 10.0 / (1000.0 + inputs));
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
}

TEST_F(RunSummary, SacramentoBlockShowsStatesAsDepthAndPercent) {
    s.sacramento_on = 1;
    s.watershed_area = 2.0e6;
    s.sac_basin.uztwm = 50.0;
    s.sac_basin.uztwc = 25.0;
    s.sacramento_start_totals = {10.0, 0.0, 0.0, 0.0, 0.0};
    s.sac_initial_storage = 10.0;
    s.water.move(ledger_node::surface, ledger_node::sacramento, 20.0 / 1000.0 * 2.0e6);  // 20 mm taken in
    s.infiltration_volume_total = s.sac_infiltration_used = 40000.0;
    const std::string text = report();
    EXPECT_NE(text.find("Initial state variable values:\nuztwc:      10.000 mm,    20.00%\n"),
              std::string::npos);
    EXPECT_NE(text.find("Final state variable values:\nuztwc:      25.000 mm,    50.00%\n"),
              std::string::npos);
    EXPECT_NE(text.find("uzfwc:       0.000 mm,     0.00%\n"), std::string::npos);  // no capacity
    // Residual: 10 + 20 - 25 = 5 mm, and 5 mm over 2 km2 are 10000 m3.
    EXPECT_NE(text.find("Residual (neg. means mass created (mm):     5.000\n"), std::string::npos);
    EXPECT_NE(text.find("Residual (neg. means mass created (m3): 10000.000\n"), std::string::npos);
    EXPECT_NE(text.find("*overall mass balance error will not be zero when using the Sacramento\n"),
              std::string::npos);
}

}  // namespace
