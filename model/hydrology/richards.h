// Richards' equation in the soil columns of the Richards scheme: the profile of a column above the
// water table (groundwater coupling) and the water a column holds. The step itself,
// richards_step, is declared in soil_water_services.h, where the infiltration piece
// and the event start find it.
#pragma once

#include "model/core/numerics/tridiagonal.h"
#include "model/core/soil_rows.h"

// Water of cell `cell`'s column: moisture times thickness over nodes 1..n-1 (cm).
double richards_column_water(const model_state &state, int cell);
// Water in every cell's Richards column (m3).
double column_water_volume(const model_state &state);

// Lays every cell's column from the surface down to its water table, for the
// groundwater coupling. Cells of groundwater boundary code 2 or 5 are left and
// get an exchange depth of 0. A cell whose water table is at or above the ground
// becomes one saturated node of the layer-1 spacing with head 0.5 dz + (water
// table - ground) x 100 (cm), no-column flag set. Otherwise the column is laid
// as lay_column_to_table says; nodes above the old bottom node keep
// their heads and moistures, new ones take the hydrostatic head (water table -
// node centre) x 100 and its moisture, the bottom node head 0. unsat_exchange_depth[cell] becomes the
// column water before minus after (cm; positive: water the column gave up).
void unsat_profile_above_water_table(model_state &state);
void unsat_profile_cell(model_state &state, int cell);
