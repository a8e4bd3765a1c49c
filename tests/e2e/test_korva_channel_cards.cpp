// The channel cards of the project file on the reach of channel_reach.h: each is
// obeyed (against a hand figure) or refused, or says that it has no effect.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "channel_reach.h"

namespace {

using project_text::value_after;
using testsupport::scratch_dir;

struct outcome {
    int status;
    std::string out, summary;
};

outcome run(const channel_reach::parts &p, const std::string &cards, int minutes = 30,
            const std::function<void(const scratch_dir &)> &more = nullptr) {
    scratch_dir d;
    const std::string prj = channel_reach::write(d, p, 5, minutes, cards);
    if (more) more(d);
    const auto r = d.run(KORVA_EXE, {"run.prj"}, 120);
    return {r.exit_status, r.out + r.err, d.read("run.sum")};
}

const channel_reach::parts plain{"POINTSOURCE inflow\n", "", channel_reach::low_weir};

// Routing cards that exclude each other are refused in either order; Preissmann
// routing is refused alone and beside the explicit routing.
TEST(ChannelCards, RoutingSchemesThatExcludeEachOtherAreRefused) {
    const struct { const char *cards, *message; } cases[] = {
        {"CHAN_MESH\n", "Both the explicit and mesh channel routing methods have been"},
        {"CHAN_PREISS\n", "Preissmann implicit channel routing is not supported"}};
    for (const auto &c : cases)
        for (bool before : {true, false}) {
            scratch_dir d;
            channel_reach::write(d, plain, 5, 30);
            std::string prj = d.read("run.prj");
            prj = before ? project_text::with(prj, "CHAN_EXPLIC\n", std::string(c.cards) + "CHAN_EXPLIC\n") : prj + c.cards;
            d.write("run.prj", prj);
            const auto r = d.run(KORVA_EXE, {"run.prj"}, 120);
            EXPECT_EQ(r.exit_status, 1) << c.cards << before;
            EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out;
        }
    scratch_dir d;
    channel_reach::write(d, plain, 5, 30);
    d.write("run.prj", project_text::with(d.read("run.prj"), "CHAN_EXPLIC\n", "CHAN_PREISS\n"));
    EXPECT_EQ(d.run(KORVA_EXE, {"run.prj"}, 120).exit_status, 1);
}

// SECTION_TABLE and M_LAKE are read and say that they have no effect.
TEST(ChannelCards, CardsWithoutEffectSaySo) {
    const outcome r = run(plain, "SECTION_TABLE none.tab\nM_LAKE 2\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Warning: card SECTION_TABLE names the file none.tab, but no process"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Warning: card M_LAKE has no effect"), std::string::npos) << r.out;
}

// INITIAL_DEPTH holds water-surface elevations, one per NODE point: 0.5 m above the
// nodes' beds fills the six nodes with 6 x 100 m x (4 x 0.5 + 0.5^2) = 1350 m3; a
// file of depths lies below every bed and starts them dry with a warning.
TEST(ChannelCards, InitialDepthFileHoldsLevels) {
    const char *levels = "11.5\n11.0\n10.5\n10.25\n10.0\n9.5\n9.0\n8.75\n";
    const outcome r = run(plain, "INITIAL_DEPTH start.lev\n", 30,
                          [&](const scratch_dir &d) { d.write("start.lev", levels); });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(value_after(r.summary, "Initial channel volume:"), 1350.0, 0.01);
    const outcome depths = run(plain, "INITIAL_DEPTH start.lev\n", 30,
                               [](const scratch_dir &d) { d.write("start.lev", "0.5\n0.5\n0.5\n0.5\n0.5\n0.5\n0.5\n0.5\n"); });
    EXPECT_EQ(depths.status, 0);
    EXPECT_NEAR(value_after(depths.summary, "Initial channel volume:"), 0.0, 1e-9);
    EXPECT_NE(depths.out.find("gives 6 of the 6 routed nodes a water-surface elevation below their bed"), std::string::npos)
        << depths.out;
}

// The profiles EXPLIC_BACKWATER writes at the end of a steady 5 m3/s run start
// another run with EXPLIC_HOTSTART: the same water in the channels, the outlet at
// 5 m3/s from its first line. A profile without a node is refused.
TEST(ChannelCards, ExplicitHotstartStartsFromTheProfilesTheBackwaterCardWrote) {
    scratch_dir first;
    channel_reach::write(first, plain, 5, 80, "EXPLIC_BACKWATER\nWAT_SURF_PROFILE_OUT ws.out\nDIS_PROFILE_OUT q.out\n");
    ASSERT_EQ(first.run(KORVA_EXE, {"run.prj"}, 120).exit_status, 0);
    const double held = value_after(first.read("run.sum"), "Final channel volume:");
    ASSERT_GT(held, 1000.0);
    const auto steady = [&](const scratch_dir &d) {
        d.write("ws.in", first.read("ws.out"));
        d.write("q.in", first.read("q.out"));
        d.write("inflow.ts", "KORVA_TS\ninflow\nABSOLUTE\n2021 7 12 14 00 5.0\n2025 1 1 0 0 5.0\nEND_TS\n");
    };
    const std::string cards = "EXPLIC_HOTSTART\nWAT_SURF_PROFILE ws.in\nDIS_PROFILE q.in\n";
    scratch_dir second;
    channel_reach::write(second, plain, 5, 10, cards);
    steady(second);
    const auto r = second.run(KORVA_EXE, {"run.prj"}, 120);
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_NEAR(value_after(second.read("run.sum"), "Initial channel volume:"), held, 0.01 * held);
    for (const auto &[t, q] : channel_reach::series(second.read("run.otl"))) EXPECT_NEAR(q, 5.0, 0.01) << t;
    scratch_dir third;
    channel_reach::write(third, plain, 5, 10, cards);
    steady(third);
    third.write("ws.in", "1 1 11.5\n");
    const auto bad = third.run(KORVA_EXE, {"run.prj"}, 120);
    EXPECT_EQ(bad.exit_status, 1);
    EXPECT_NE(bad.out.find("Error: the water-surface profile ws.in gives no value for node 2 of link 1."), std::string::npos)
        << bad.out;
}

}  // namespace
