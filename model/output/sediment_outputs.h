// Sediment outputs: the outlet sediment line and the sediment hydrograph line of
// every hydrograph step (write_time_series) and the sediment half of the event
// summary. The event-start marks are taken in model/sediment/sediment_event.h.
// The outlet and flux line writers are declared in model/output/hydrographs.h.
#pragma once

#include <cstdio>

struct model_state;

// The sediment blocks of the event summary, into the summary file.
void write_sediment_event_summary(model_state &state, std::FILE *file);
