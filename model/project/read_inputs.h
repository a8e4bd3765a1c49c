// The input-reading driver of a run (model/project/read_inputs.cpp), a step of
// run_model's set-up.
#pragma once

struct model_state;

// Reads every map, table and network of the run into the run state.
void read_input_data(model_state &state);
