// The input-reading driver: reads every map, table and network of a run into the
// run state in one fixed order and stops at the first fatal error. Called once by
// run_model after the run files are opened.
#include "model/project/read_inputs.h"

#include <algorithm>
#include <string>

#include "model/calibration/calibration_services.h"
#include "model/channel/channel_setup.h"
#include "model/core/errors.h"
#include "model/core/globals.h"
#include "model/core/model_state.h"
#include "model/core/run_options.h"
#include "model/input/input_readers.h"
#include "model/input/input_services.h"
#include "model/pipes/pipes.h"

namespace {

// A fatal error, or a pending code that the reporter will make fatal.
bool fatal() {
    return error_record.fatal != 0 ||
           (error_record.code != 0 && !is_warning_code(error_record.code));
}

// Step 21: the work vector of the Richards and groundwater solvers, one entry
// more than the largest of the cell count, the Richards node count and the
// channel count. It runs after the channel set-up, so the channel count is known.
void allocate_solver_work(model_state &s) {
    if (!s.inf_richards && !s.groundwater_on && !channel_routing_on(s)) return;
    const int largest = std::max({s.cell_count, s.richards_node_count, s.channels.link_count});
    alloc_1d_double(s.solver_work, largest);
}

// Step 23: the nutrient module's aquatic environment, species sets and parameters.
void read_nutrient_inputs(model_state &s) {
    const nutrient_card_record *cards = s.project.nutrient_cards.get();
    read_aquatic_env_file(cards ? cards->aq_env_file : std::string(), s);
    // Any code the reader leaves, a warning too, stops the run here.
    if (error_record.code != 0 || fatal()) return;
    setup_overland_nutrients(s);
    if (fatal()) return;
    assign_grid_constituent_params(s);
    if (fatal()) return;
    allocate_constituent_arrays(10, s, s.cell_count, 1);
    if (fatal()) return;
    s.ov_con_trans_mode = 1;
    s.constituent_transport_on = 1;
}

}  // namespace

void read_input_data(model_state &s) {
    // Step 1: the cell-number grid and the "data" grid, each with a border.
    const long long rows = s.grid_rows, cols = s.grid_cols;
    // A grid that cannot be allocated stops the run here: reading the mask into
    // nothing would only add a misleading size message.
    if (alloc_2d_int(s.cell_number_grid, rows + 1, cols + 1) != 0) {
        print_allocation_failure("mask");
        raise_printed_error();
        return;
    }
    if (alloc_2d_int(s.data_grid, rows + 1, cols + 1) != 0) {
        print_allocation_failure("data");
        raise_printed_error();
        return;
    }

    // Steps 2 and 3; a mask that failed to read stops the run at once.
    read_watershed_mask(s);
    if (fatal()) return;
    // The grid's parts, from the numbered mask.
    setup_partitions(s.grid_cols, s.cell_count, s.grid_rows, s.cell_number_grid);
    if (fatal()) return;
    alloc_1d_double(s.elevation, s.cell_count);
    alloc_1d_double(s.elevation_work, s.cell_count);

    // Steps 4 to 19, each followed by its test of the fatal flag.
    void (*const readers[])(model_state &) = {
        read_tile_drain_network, read_elevation,        allocate_cell_arrays,
        read_dike_map,           setup_wetlands,        read_overland_boundary,
        read_soil_parameters,    read_groundwater_inputs, open_sacramento_input,
        read_interception,       read_overland_lakes,   read_retention,
        read_roughness,          read_sediment_inputs,  read_contaminant_inputs,
        read_theta_locations,
    };
    for (auto reader : readers) {
        reader(s);
        if (fatal()) return;
    }
    // The input maps are read: each is held by its distinct values.
    for (cell_map *m : {&s.soil_ksat, &s.soil_capillary, &s.soil_porosity, &s.soil_pore_index,
                        &s.soil_residual, &s.initial_moisture, &s.moisture_state,
                        &s.aquifer_bottom, &s.gw_hycond, &s.gw_porosity, &s.roughness})
        if (!m->compress()) {
            print_allocation_failure("soil, aquifer and roughness maps");
            raise_printed_error();
            return;
        }

    // Step 20.
    if (s.chan_sediment_on) s.chan_sediment_setup = 1;

    // Step 22.
    read_overland_hotstart(s);
    if (fatal()) return;

    // Step 23.
    if (s.nutrients_on) {
        read_nutrient_inputs(s);
        if (error_record.code != 0 || fatal()) return;
    }

    // Step 24, then the solver work vector sized with the channel count.
    setup_channels(s);
    if (fatal()) return;
    allocate_solver_work(s);
    // Step 25, the point-output file, is made by the run set-up (create_point_outputs).
}
