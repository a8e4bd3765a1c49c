// The dissolved constituents the pipe network carries with its water: the mass
// its inlets take with the surface water, its well-mixed nodes and junctions, and
// the mass its spills and outlets give back to the cells or to the channels.
// Called by the pipe-network piece after every pipe step; the channel routing
// takes the mass that the channel outlets hand it.
#pragma once

#include "model/core/state/pipe_mass_state.h"

struct model_state;

// Tile inflow of v m3 into node k of superlink l in the current pipe step.
void note_tile_intake(model_state &state, int k, int l, double v);

// Carries every constituent through the network with the flows of the pipe step
// of dt seconds that has just ended, and books the mass that crossed its edge.
void carry_pipe_constituents(model_state &state, double dt);

// Mass of constituent k (kg) the network holds, with what its channel outlets
// handed on and the channels have not yet taken.
double pipe_constituent_mass(const model_state &state, int k);

// The mass of constituent k (g) channel outlet j has handed on since the last
// call; the caller gives it to the outlet's channel node.
double take_pipe_outlet_mass(model_state &state, int k, int j);
