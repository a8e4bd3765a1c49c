// The pipe-network piece of a turn: the overland flow at the inlets and the
// channel levels at the outlets handed to the network, one pipe step with the
// constituents its water carries, and the tile-drain rates for the next step.
// run_model calls step_superlink_coupling through its table of pieces.
#include <cmath>

#include "model/pipes/pipe_constituents.h"
#include "model/core/arrays.h"
#include "model/core/errors.h"
#include "model/core/globals.h"
#include "model/core/model_state.h"
#include "model/core/run_options.h"
#include "model/hydrology/process_clocks.h"
#include "model/pipes/pipes.h"
#include "model/pipes/superlink_step.h"

namespace {

bool failed() { return error_record.code != 0 || error_record.fatal != 0; }

// Magnitude of the overland flow of cell c (0 for a cell outside the grid).
double cell_flow_speed(const model_state &s, int c) {
    if (c < 1 || !covers(s.discharge_x, c) || !covers(s.discharge_y, c)) return 0.0;
    const double qx = s.discharge_x[at(c)], qy = s.discharge_y[at(c)];
    return std::sqrt(qx * qx + qy * qy);
}

// The inputs of a pipe-network step: the overland flow at every inlet (types 1
// to 9), the channel level at every outlet into the channels, cleared surface
// inflows and the smallest node depth.
void prepare_superlink_step(model_state &s) {
    superlink_network &p = s.superlinks;
    const bool inlets = !s.flow_to_superlink.empty();
    for (int j = 1; j <= p.num_junctions; ++j) {
        const int t = p.junction_kind[at(j)];
        if (inlets && t >= 1 && t <= 9)
            s.flow_to_superlink[0][at(j)] = cell_flow_speed(s, int_at(s.junction_cell, j));
    }
    for (int l = 1; l <= p.num_superlinks; ++l)
        for (int k = 1; k <= p.link_node_count[at(l)]; ++k) {
            const int t = p.inlet_type[at(k)][at(l)];
            if (!inlets || t < 1 || t > 9 || at(k) > s.flow_to_superlink.rows()) continue;
            int c = 0;
            if (!s.superlink_node_gnum.empty() && at(k) <= s.superlink_node_gnum.rows())
                c = s.superlink_node_gnum[at(k)][at(l)];
            s.flow_to_superlink[at(k)][at(l)] = cell_flow_speed(s, c);
        }
    if (channel_routing_on(s) && !s.chan.outlet_level.empty()) {
        const channel_network &net = s.channels;
        for (int j = 1; j <= p.num_junctions; ++j) {
            if (p.junction_kind[at(j)] != 999) continue;
            double level = 0.0;
            if (node_value(net.yp, int_at(s.chan.outlet_node, j), int_at(s.chan.outlet_link, j), level))
                s.chan.outlet_level[at(j)] = level;
        }
    }
    for (int j = 1; j <= p.num_junctions; ++j) p.junc_inflow[at(j)] = 0.0;
    for (int l = 1; l <= p.num_superlinks; ++l) {
        const int n = p.link_node_count[at(l)];
        // The depth floor of 0.1 mm is the step's: it takes its sections there
        // and lays no water.
        for (int k = 1; k <= n; ++k) p.Q_node[at(k)][at(l)] = 0.0;
    }
}

// Tile-drain rates for the next step, which takes the water from the cells'
// aquifer and books the volume each cell gave to the pipes.
void exchange_tile_drains(model_state &s) {
    superlink_network &p = s.superlinks;
    if (!p.tile_drain || s.superlink_tile_flow.empty()) return;
    for (int l = 1; l <= p.num_superlinks; ++l)
        for (int k = 1; k <= p.link_node_count[at(l)]; ++k) s.superlink_tile_flow[at(k)][at(l)] = 0.0;
    p.exchange_flag = pipe_exchange(s);
    for (int c = 1; c <= p.gpi_cell_count; ++c) {
        if (p.gpi_npipes[at(c)] < 1) continue;
        const int g = p.gpi_gnum[at(c)][1];
        if (covers(s.tile_cell_flow, g) && g >= 1) s.tile_cell_flow[at(g)] = 0.0;
    }
}

}  // namespace

void step_superlink_coupling(model_state &s) {
    if (!s.storm_sewer_on || !clock_due(s, s.pipe_clock)) return;
    const double dt = clock_step_seconds(s, s.pipe_clock);
    // The depth floors that the first step lays add to what the network held.
    const bool first = s.superlinks.superlink_step_count == 0;
    const double before = first ? pipe_network_water(s) : 0.0;
    prepare_superlink_step(s);
    superlink_step(s, dt);
    if (failed()) return;
    carry_pipe_constituents(s, dt);
    if (failed()) return;
    if (first)
        s.water.move(ledger_node::pipe_start_floor, ledger_node::pipes,
                     s.superlinks.slink_volume_start - before);
    // The next time counts from the clock, as every other piece's does: adding
    // the interval to the scheduled time would drift away from the clock in
    // Julian-day time until the pipe network is never due again.
    take_clock_step(s, s.pipe_clock);
    ++s.superlinks.superlink_step_count;
    exchange_tile_drains(s);
}
