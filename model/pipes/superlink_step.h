// The pipe-network time step's own helpers: sizing its working state (the
// record in model/core/state/pipe_step_state.h), the depth and head bounds of the
// back-substitution, the inlets' take and the water the network holds.
#pragma once

#include "model/core/state/pipe_step_state.h"

struct superlink_network;
struct model_state;

// Allocates the step state for the network's dimensions (zeroed); false after
// an allocation message.
bool allocate_superlink_step_state(superlink_step_state &w, const superlink_network &p);

// A back-substituted depth of a node of a pipe of diameter D whose invert lies
// `below_ground` m under its ground: beyond 10 D below its invert or above its
// ground it is dropped to 0 (a surcharged node's head up to its ground is its
// water), and a depth that is not positive becomes 1e-7.
double bounded_node_depth(double h, double D, double below_ground = 0.0);

// A new junction head: more than 1 mm below the invert it is raised to the invert.
double bounded_junction_head(double x, double invert);

// Surface water an inlet of type t (1..9) takes from a cell of depth d (m) in a
// pipe step of dt seconds (m3): t / 9 of the cell's water per minute, as a rate
// (a step of one minute takes t / 9 of it, two steps of 30 s take the same), so
// that the water the inlets take does not depend on the pipe step.
inline constexpr double inlet_capture_minute = 60.0;
double inlet_capture_volume(int t, double d, double cell_size, double dt);

// The inlets take their cells' water inside the overland routing of the step
// that the pipe network is about to run: each inlet whose cell's water flowed
// after the last routing and that did not spill at the end of the last pipe step
// becomes a sink of that routing (open_inlet_sinks, before it), which takes t / 9
// of its cell's water per minute in each of its sub-steps (the ADE schemes:
// around pieces of the step of at most 10 s), so that water crossing the cell
// within a long step meets the inlet. After the routing close_inlet_sinks posts
// what they took (`drained`: false where the routing did not take it, which
// then takes over the whole step of dt seconds) and holds it for the pipe step.
void open_inlet_sinks(model_state &state);
void close_inlet_sinks(model_state &state, double dt, bool drained);

// Water of pipe k of superlink l at the mean depth y (m3): a full pipe with the
// narrow slot above its crown, as the network counts it.
double superlink_pipe_water(const superlink_network &p, int k, int l, double y);

// The water the network holds now (m3): its pipes at their mean depths, the
// plan areas of its nodes and of its junctions that are no fixed heads (after
// a step, as that step left it).
double pipe_network_water(const model_state &state);
