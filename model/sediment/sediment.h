// Services of the sediment processes that the time loop and the channel and
// overland steps call: overland erosion of an overland step and channel sediment
// transport of a channel step. The arrays they work on live in the run state.
#pragma once

struct model_state;

// Wash load and bed load of the channel step (model/sediment/channel_sediment.h).
void channel_sediment_transport(model_state &state, double step_seconds, double cell_size);

// Overland erosion of one overland step (model/sediment/overland_erosion.h).
void overland_erosion(model_state &state, double dt, double cell_size, double viscosity);
