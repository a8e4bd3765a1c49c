// The record of the constituent mass the pipe network's water carries, held by
// the run state; model/constituents/pipe_constituents.cpp fills and moves it.
#pragma once

#include "model/core/arrays.h"

// The pipe network's share of the constituents, in the run state. The water of
// each node and junction is the water the step's flows put there (m3), the mass
// weights of the mixing: every node mixes what it held with what it received in
// the step and gives its outflows that mixture.
struct pipe_constituent_state {
    bool ready = false;
    array_2d<double> node_water;     // [node][superlink] m3
    array_1d<double> junction_water;  // per super-junction, m3
    array_3d<double> node_mass;      // [constituent][node][superlink] g
    array_2d<double> junction_mass;  // [constituent][super-junction] g
    // [constituent][super-junction] g: what a channel outlet has handed on and
    // the channel routing has not yet taken (still the network's).
    array_2d<double> outlet_mass;
    // This step: each node's tile inflow (m3), and the work of the mixing.
    array_2d<double> tile_volume;
    array_2d<double> node_conc, node_base, node_denominator;
    array_1d<double> junction_conc, junction_base, junction_denominator, junction_outlet, junction_sum;
};
