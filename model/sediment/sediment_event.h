// Sediment bookkeeping at the start of an event (init_event): the erodible beds
// reset and the marks from which the event summary takes the event's share.
#pragma once

struct model_state;

// Loose plus suspended soil of class k over every cell (m3).
double overland_soil_volume(const model_state &state, int k);

// At the start of an event: the erodible beds back to their bed elevation and
// the marks from which the event summary takes the event's share.
void start_sediment_event(model_state &state);
