// The step matrix of the channel network's lakes, structures and seepage: each row
// runs the reach of channel_reach.h at 1, 5, 13, 30 and 60 s (5 and 60 s under the
// sanitizers). Every run ends normally and closes its balance by hand over the
// global block; every outlet hydrograph line lies within 3 % of the peak of the
// shortest step's run; and each row holds its own truth at every step.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "channel_reach.h"

namespace {

using project_text::value_after;

struct run_result {
    double step;
    std::string summary, out;
    std::vector<std::pair<double, double>> outlet, lake_volume, lake_level;
    std::vector<double> depths;  // of the six routed nodes at minute 80
    std::string depth_file;      // CHAN_DEPTH, blocks every minute (every 6 s for the reference)
    bool reference;
    std::vector<double> depths_at(int minute) const {
        return channel_reach::depths_at(depth_file, reference ? 10 * minute : minute);
    }
};

struct row {
    const char *name;
    channel_reach::parts parts;
    int minutes;
    std::string cards;
    std::function<void(const run_result &)> truth;
};

void write_aquifer(const testsupport::scratch_dir &d);

// The first (shortest) step of a row writes its lines every 6 s, so that the
// others can be read against it at their own times.
run_result run(const row &r, double step, bool reference) {
    testsupport::scratch_dir d;
    channel_reach::write(d, r.parts, step, r.minutes, r.cards, reference ? 0.1 : 1.0);
    if (r.cards.find("GW_SIMULATION") != std::string::npos) write_aquifer(d);
    const auto p = d.run(KORVA_EXE, {"run.prj"}, 300);
    EXPECT_EQ(p.exit_status, 0) << r.name << " at " << step << " s\n" << p.out;
    run_result out{step, d.read("run.sum"), p.out, channel_reach::series(d.read("run.otl")), {}, {}, {}, d.read("run.cdp"),
                   reference};
    out.lake_volume = channel_reach::series(d.read("run.lak"), 2);
    out.lake_level = channel_reach::series(d.read("run.lak"), 1);
    out.depths = out.depths_at(80);
    const double in = value_after(out.summary, "Channel point sources:") + value_after(out.summary, "Initial perennial lake volume:");
    EXPECT_NEAR(channel_reach::unbalanced(out.summary), 0.0, 0.05 + 1e-6 * (std::isnan(in) ? 0.0 : in))
        << r.name << " at " << step << " s\n" << out.summary;
    return out;
}

// Level-pool draining over the weir (Cw 0.9, L 4 m, crest 10.5 m) of the lake's two
// cells (20000 m2) from 0.7 m of head: dx/dt = -k x^1.5 / A with k = 0.9 x 1.705 x 4
// gives x(t) = (x0^-0.5 + k t / 2A)^-2: 0.5625 m at 15 min, level 11.0625 m.
double level_pool(double minutes) {
    const double k = 0.9 * (2.0 / 3.0) * std::sqrt(19.62 / 3.0) * 4.0, A = 20000.0;
    return 10.5 + std::pow(1.0 / std::sqrt(0.7) + k * minutes * 60.0 / (2.0 * A), -2.0);
}

// Seepage under a unit gradient through the wetted perimeter b + 2 y sqrt(1 + z^2)
// of the six 100 m nodes at the depths of minute 80 (K_RIVER 10 cm/h, b 4 m, z 1)
// is what the 5 m3/s of the steady inflow loses on the way to the outlet.
void seeps_through_the_wetted_perimeter(const run_result &r) {
    ASSERT_EQ(r.depths.size(), 6u) << r.step;
    double law = 0.0;
    for (double y : r.depths) law += 0.1 / 3600.0 * (4.0 + 2.0 * y * std::sqrt(2.0)) * 100.0;
    EXPECT_NEAR(5.0 - channel_reach::at(r.outlet, 80.0), law, 0.02 * law) << r.step;
}

// The soil and aquifer under the reach: the water table 3 m below the ground,
// below every bed; the channel cells exchange with the channels (code 4).
const std::string aquifer =
    "INF_REDIST\nCONDUCTIVITY u065.asc\nCAPILLARY u167.asc\nPOROSITY u03.asc\nMOISTURE u016.asc\n"
    "RESIDUAL_SAT u005.asc\nPORE_INDEX u03.asc\nSOIL_MOIST_DEPTH 100\nTOP_LAYER_DEPTH 20\nGW_SIMULATION\n"
    "WATER_TABLE wt.asc\nAQUIFER_BOTTOM u0.asc\nGW_BOUNDFILE bound.asc\nGW_UNIF_HYCOND 5\nGW_UNIF_POROSITY 0.3\n"
    "GW_TIMESTEP 60\nGW_LSOR_CON 1e-8\n";
void write_aquifer(const testsupport::scratch_dir &d) {
    const auto map = [](auto f) { return project_text::grid_of(6, 3, 100.0, f); };
    for (const auto &[name, v] : {std::pair{"u065.asc", "0.65"}, {"u167.asc", "16.7"}, {"u03.asc", "0.3"},
                                  {"u016.asc", "0.16"}, {"u005.asc", "0.05"}, {"u0.asc", "0.0"}})
        d.write(name, map([v = v](int, int) { return std::string(v); }));
    d.write("wt.asc", map([](int r, int c) { return project_text::number(9.5 - 0.5 * r + 0.5 * (c != 2)); }));
    d.write("bound.asc", map([](int, int c) { return std::string(c == 2 ? "4" : "1"); }));
}

const std::string oval_culvert = "NUMSTRUCTS 1\nSTRUCTTYPE OVAL_CULVERT\nWIDTH 1.5\nHEIGHT 1.0\nLENGTH 10\nUPINVERT 10.0\n"
                                 "DOWNINVERT 9.9\nROUGH_COEFF 0.013\nINLET_DISCH_COEFF 0.6\nREV_FLOW_DISCH_COEFF 0.6\n";

void never_below_empty(const run_result &r) {
    for (const auto &[t, v] : r.lake_volume) EXPECT_GE(v, 0.0) << "lake volume at " << t << " min, step " << r.step;
    EXPECT_NEAR(value_after(r.summary, "Final perennial lake volume:"), 0.0, 0.01) << r.step;
}

const row rows[] = {
    // A lake of 4000 m3 and nothing else: the weir passes the 4000 m3 and no more.
    {"lake drained over a weir", {"", channel_reach::lake_of_4000, channel_reach::weir}, 240, "",
     [](const run_result &r) {
         never_below_empty(r);
         EXPECT_NEAR(value_after(r.summary, "Total discharge:") + value_after(r.summary, "Final channel volume:"), 4000.0, 0.05)
             << r.step;
         EXPECT_NEAR(channel_reach::at(r.lake_level, 15.0), level_pool(15.0), 0.003) << r.step;
     }},
    // The same lake with a release of 2 m3/s: it falls 0.1 mm/s (11.11 m at 15 min)
    // and releases the 4000 m3 it holds, with a warning.
    {"scheduled release from a lake", {"", channel_reach::lake_of_4000, "NUMSTRUCTS 1\nSTRUCTTYPE SCHEDULED_RELEASE release\n"},
     240, "",
     [](const run_result &r) {
         never_below_empty(r);
         EXPECT_NEAR(value_after(r.summary, "Release made, structure link 3:"), 4000.0, 0.05) << r.step;
         EXPECT_NEAR(channel_reach::at(r.lake_level, 15.0), 11.11, 0.001) << r.step;
         EXPECT_NE(r.out.find("Warning: the scheduled release of structure link 3 asks for 2.0000 m3/s"), std::string::npos);
     }},
    // A lake standing below its cells (INITWSE 10.9 m) above the crest fed 27000 m3:
    // it gives what it gets.
    {"empty lake fed from above", {"POINTSOURCE inflow\n", "MINWSE 9.5\nINITWSE 10.9\nMAXWSE 13\nNUMPTS 3\n4 1 4 3 3 1\n",
                                   channel_reach::weir},
     240, "",
     [](const run_result &r) {
         never_below_empty(r);
         EXPECT_NEAR(value_after(r.summary, "Total discharge:") + value_after(r.summary, "Final channel volume:"), 27000.0, 0.05)
             << r.step;
     }},
    // Seepage through the beds to a water table outside the model, booked on its line.
    {"seepage to a water table outside the model", {"POINTSOURCE inflow\n", "", channel_reach::low_weir}, 240,
     "STREAM_LOSS\nK_RIVER 10\nCHAN_DEPTH run.cdp\n",
     [](const run_result &r) {
         seeps_through_the_wetted_perimeter(r);
         EXPECT_GT(value_after(r.summary, "Seepage to the water table:"), 700.0) << r.step;
     }},
    // The same seepage into the aquifer model, taken once.
    {"seepage to the aquifer", {"POINTSOURCE inflow\n", "", channel_reach::low_weir}, 240,
     "STREAM_LOSS\nK_RIVER 10\nCHAN_DEPTH run.cdp\n" + aquifer,
     [](const run_result &r) {
         seeps_through_the_wetted_perimeter(r);
         EXPECT_GT(value_after(r.summary, "Rivers to groundwater:"), 700.0) << r.step;
     }},
    // The outlet held at the normal depth of 5 m3/s (b 4 m, z 1, S 0.005, n 0.035:
    // 0.7485 m) keeps the link above it uniform; held at 1.5 m it backs the link up.
    {"outlet held at its normal depth", {"POINTSOURCE inflow\n", "", channel_reach::low_weir}, 120,
     "HEAD_BOUND\nBOUND_DEPTH 0.7485\nCHAN_DEPTH run.cdp\n",
     [](const run_result &r) {
         ASSERT_EQ(r.depths.size(), 6u) << r.step;
         for (int k = 3; k < 6; ++k) EXPECT_NEAR(r.depths[static_cast<std::size_t>(k)], 0.7485, 0.004) << r.step;
     }},
    {"outlet held above its normal depth", {"POINTSOURCE inflow\n", "", channel_reach::low_weir}, 120,
     "HEAD_BOUND\nBOUND_DEPTH 1.5\nCHAN_DEPTH run.cdp\n",
     [](const run_result &r) {
         ASSERT_EQ(r.depths.size(), 6u) << r.step;
         EXPECT_DOUBLE_EQ(r.depths[5], 1.5) << r.step;
         EXPECT_GT(r.depths[3], 0.76) << r.step;
         EXPECT_GT(r.depths[4], r.depths[3]) << r.step;
         EXPECT_LT(r.depths[4], 1.5) << r.step;
     }},
    // A sink of 1 m3/s on link 3 from minute 41 (11970 m3 asked) takes its whole rate
    // while the inflow (down to 1 m3/s at minute 114) feeds it, then what its node
    // holds; the run goes on to its end.
    {"point sink on a channel running dry", {"POINTSOURCE inflow\n", "", channel_reach::low_weir, "POINTSOURCE sink\n"},
     240, "",
     [](const run_result &r) {
         EXPECT_NEAR(value_after(r.summary, "Point sinks asked for, channels:"), 11970.0, r.step == 13 ? 4.1 : 0.01);
         const double taken = value_after(r.summary, "Point sinks took, channels:");
         EXPECT_GT(taken, 4170.0) << r.step;
         EXPECT_LT(taken, 11970.0) << r.step;
         EXPECT_NEAR(value_after(r.summary, "volume to stream point sinks:"), taken, 0.1) << r.step;
         EXPECT_NE(r.out.find("Warning: the point sink at link 3 node 2 asks for 1.0000 m3/s"), std::string::npos);
     }},
    // An oval barrel 1.5 m wide and 1 m high (inverts 10.0 and 9.9 m, a mild slope,
    // a free outlet) passing a steady 1 m3/s by inlet control: critical depth at the
    // inlet, Q = C max over y of A(y) sqrt(2g (H - y)) with the barrel's documented
    // area and C 0.6, H the headwater above the outlet invert; steady, between the
    // heads of a box (10.647 m) and a round barrel (11.117 m) of its size.
    {"oval culvert under inlet control", {"POINTSOURCE small\n", "", oval_culvert}, 240, "CHAN_DEPTH run.cdp\n",
     [](const run_result &r) {
         const double H = r.depths_at(150).at(2) + 10.0 - 9.9;
         double best = 0.0;
         for (double y = 0.0005; y < std::min(H, 1.0); y += 0.0005) {
             const double p = y, area = (0.850625935 * p - 0.0265118802 + 0.450552317 * p * p - 0.48046422 * p * p * p) * 1.5;
             best = std::max(best, area * std::sqrt(19.62 * (H - y)));
         }
         EXPECT_NEAR(0.6 * best, 1.0, 0.05) << r.step << " s, head " << H;
         EXPECT_GT(H + 9.9, 10.647) << r.step;
         EXPECT_LT(H + 9.9, 11.117) << r.step;
         for (int m = 120; m <= 170; m += 10) EXPECT_NEAR(r.depths_at(m).at(2), r.depths_at(150).at(2), 0.001) << m;
         EXPECT_NEAR(channel_reach::at(r.outlet, 170.0), 1.0, 0.01) << r.step;
     }},
};

TEST(ChannelStepConvergence, LakesStructuresAndSeepageKeepTheirTruthAtEveryStep) {
    const std::vector<double> steps = testsupport::reduced_size ? std::vector<double>{5, 60}
                                                                : std::vector<double>{1, 5, 13, 30, 60};
    for (const row &r : rows) {
        std::vector<run_result> runs;
        for (double step : steps) {
            runs.push_back(run(r, step, runs.empty()));
            r.truth(runs.back());
        }
        for (const run_result &x : runs)
            EXPECT_LT(channel_reach::departure(x.outlet, runs.front().outlet), 0.03)
                << r.name << " at " << x.step << " s";
    }
}

// The lake's cells listed out of the order of their ground run as the same lake.
TEST(ChannelLakeCells, AnyOrderOfTheListGivesTheSameLake) {
    std::string summaries[2];
    const char *lists[2] = {"4 1 3 1 4 3\n", "3 1 4 3 4 1\n"};
    for (int k = 0; k < 2; ++k) {
        testsupport::scratch_dir d;
        channel_reach::write(d, {"POINTSOURCE inflow\n", std::string("MINWSE 9.5\nINITWSE 11.2\nMAXWSE 13\nNUMPTS 3\n") + lists[k],
                                 channel_reach::weir},
                             5, 180);
        const auto p = d.run(KORVA_EXE, {"run.prj"}, 300);
        ASSERT_EQ(p.exit_status, 0) << p.out;
        summaries[k] = d.read("run.sum");
        EXPECT_NEAR(value_after(summaries[k], "Initial perennial lake volume:"), 4000.0, 1e-6);
    }
    const std::string block[2] = {summaries[0].substr(summaries[0].find("GLOBAL MASS")),
                                  summaries[1].substr(summaries[1].find("GLOBAL MASS"))};
    EXPECT_EQ(block[0], block[1]);
}

}  // namespace
