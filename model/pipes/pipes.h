// The pipe network's front door: reading the network, one step of it, and its
// exchange with the grid cells. Called by the run set-up's readers and by the
// pipe-network piece of the time loop; the network lives in the run state.
#pragma once

#include <cstdio>

struct model_state;

// One step of the pipe network for dt seconds; 0 after a step.
int superlink_step(model_state &state, double dt);

// Water between grid cells and pipe nodes; 1 when an exchange was computed.
int pipe_exchange(model_state &state);

// Reads the pipe network and the grid-pipe files (both open, left open; no
// grid-pipe file, none: no grid-pipe cells) into
// state.superlinks (model/pipes/superlink_file.cpp): 0 on success, 9 when the
// network is too large to dimension, -1 on a pipe of an unknown section type, -9
// on any other refused input; every message is printed before the return.
int read_superlink_file(std::FILE *network_file, std::FILE *grid_pipe_file, model_state &state);

// Pipe-network and grid-pipe files; junction and node cells (pipe network only).
void read_tile_drain_network(model_state &state);
// Steps of the tile-drain reader after read_superlink_file has filled the pipe
// network: the tile-drain arrays, the console line, the size limits (codes 99,
// 100, 101) and the cell of every junction and pipe node. A position outside the
// grid or the mask stops the run with its message.
void place_tile_drain_network(model_state &state);

// The pipe-network piece of a turn, when the network is due: one pipe step with
// the overland flow at the inlets and the channel levels at the outlets, the
// constituents its water carries and the tile-drain rates for the next step
// (model/pipes/pipe_coupling.cpp).
void step_superlink_coupling(model_state &state);
