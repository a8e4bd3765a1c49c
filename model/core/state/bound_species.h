// One particle-bound constituent species, as the run state keeps it for the
// sediment-bound transport (model/sediment/sediment_bound.cpp).
#pragma once

// One particle-bound species and its per-cell rows (entries 1..cells), which
// belong to the caller.
struct bound_species {
    int soil_class = 0;             // class of the sediment record, 1..class_count
    double diameter = 0.0;          // mm
    double specific_gravity = 0.0;
    double factor = 0.0;            // X_j: a volume is mass / (X_j * 998200)
    double *water_mass = nullptr;   // mass carried in the water
    double *capacity = nullptr;     // carrying capacity of the step (written)
    double *eroded_mass = nullptr;  // mass eroded in the step (written)
    double *settling_rate = nullptr;  // 1/s (written)
    double *second_value = nullptr;   // cleared with the settling rate of a dry cell
};
