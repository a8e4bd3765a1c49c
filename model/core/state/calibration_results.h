// The per-run results record of a calibration run: the peaks and volumes per
// event and location that the run state gathers and the objective reads.
#pragma once

#include <vector>

// Filled during a calibration run with the peaks and volumes per event and
// location, read by the objective after run_model returns.
struct calibration_results {
    int event_count = 0;
    int values_per_event = 0;             // hydrograph locations + 1 (the outlet)
    std::vector<double> peaks;            // event_count * values_per_event + 1 entries
    std::vector<double> volumes;          // same layout as peaks
    std::vector<double> location_peak;    // running peak per location, 1..L
    std::vector<double> location_volume;  // running volume per location, 1..L
    int events_recorded = 0;              // last event whose values were stored
};
