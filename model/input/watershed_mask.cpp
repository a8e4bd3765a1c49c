// The first readers of the input driver: the watershed mask with the grid-size
// checks and the numbering of the cells (the pipe network that follows it is
// read by model/pipes/pipe_network_input.cpp), the elevations with the outlet cell, the dike map with its low spots, wetlands and
// the overland boundary table. Called by read_input_data, in that order.
#include "model/input/watershed_mask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "model/core/errors.h"
#include "model/core/file_opener.h"
#include "model/core/globals.h"
#include "model/core/grid_map.h"
#include "model/input/input_readers.h"
#include "model/core/model_state.h"
#include "model/core/run_options.h"

namespace {

// Whole-grid map reads need no per-cell targets; per-cell reads no full grid.
struct unused_targets {
    array_1d<double> doubles1, doubles2;
    array_1d<int> ints;
};

// Grid-size check of one direction; prints the four lines and stops when it fails.
bool check_grid_size(const model_state &s, double extent, int count, const char *direction) {
    if (grid_size_agrees(s.cell_size, extent, count)) return true;
    // An error, printed in a quiet run too.
    if (parallel_layout.process_rank == 0) {
        std::printf("\nThe grid size specified in the project file: %7.4f m differs from\n",
                    s.cell_size);
        std::printf("the %s dimension of the raster grid cells %7.4f m as calculated\n",
                    direction, extent / count);
        std::printf("from the WATERSHED_MASK header.  Check your data to make sure they agree.\n");
        std::printf("KORVA terminating.\n\n");
    }
    raise_printed_error();
    return false;
}

}  // namespace

bool grid_size_agrees(double dx, double extent, int count) {
    if (count <= 0) return false;
    // Truncation in double: a value beyond the int range must not be converted.
    const double given = std::trunc((dx + 0.001) * 10.0);
    const double from_map = std::trunc((extent / count + 0.001) * 10.0);
    return given == from_map;
}

int number_mask_cells(array_2d<int> &grid, int rows, int cols) {
    int n = 0;
    if (grid.empty()) return 0;
    for (int i = 0; i <= rows + 1 && static_cast<std::size_t>(i) <= grid.rows(); ++i)
        for (int j = 0; j <= cols + 1 && static_cast<std::size_t>(j) <= grid.cols(); ++j)
            if (grid[i][j] != 0) grid[i][j] = ++n;
    return n;
}

int cell_at(const array_2d<int> &grid, int rows, int cols, int row, int col) {
    if (grid.empty() || row < 1 || row > rows || col < 1 || col > cols) return 0;
    if (static_cast<std::size_t>(row) > grid.rows() || static_cast<std::size_t>(col) > grid.cols())
        return 0;
    return grid[row][col];
}

void read_watershed_mask(model_state &s) {
    echo_input(s, "reading watershed mask from file: %s\n", s.mask_name.c_str());
    unused_targets none;
    read_grid_map(s.mask_file, s.mask_name, grid_map_full_int, &s.grid_north, &s.grid_south,
                  &s.grid_east, &s.grid_west, &s.header_rows, &s.header_cols, s.cell_number_grid,
                  none.doubles1, none.doubles2, none.ints, s.grid_rows, s.grid_cols);
    // A mask that could not be read leaves nothing to number: the run stops.
    if (error_record.fatal) return;
    // A mask value is 0 (outside) or a positive integer (inside).
    for (int i = 1; i <= s.grid_rows && i <= s.header_rows; ++i) {
        for (int j = 1; j <= s.grid_cols && j <= s.header_cols; ++j) {
            const int v = cell_at(s.cell_number_grid, s.grid_rows, s.grid_cols, i, j);
            if (v >= 0) continue;
            std::printf("Error: map %s, row %d, column %d: the watershed mask value %d is "
                        "negative; only 0 and positive integers are allowed\n",
                        s.mask_name.c_str(), i, j, v);
            raise_printed_error();
            return;
        }
    }
    if (s.header_rows <= 0 || s.header_cols <= 0) {
        std::printf("\nThe WATERSHED_MASK header gives %d rows and %d columns.  Both must be\n"
                    "above zero.  KORVA terminating.\n\n",
                    s.header_rows, s.header_cols);
        raise_printed_error();
        return;
    }
    if (!check_grid_size(s, s.grid_north - s.grid_south, s.header_rows, "north-south")) return;
    if (!check_grid_size(s, s.grid_east - s.grid_west, s.header_cols, "east-west")) return;
    // Slopes, areas and volumes divide by the cell size.
    if (!(s.cell_size > 0.0)) {
        std::printf("\nThe grid size specified in the project file: %7.4f m must be above zero.\n"
                    "KORVA terminating.\n\n",
                    s.cell_size);
        raise_printed_error();
        return;
    }

    s.cell_count = number_mask_cells(s.cell_number_grid, s.grid_rows, s.grid_cols);
    echo_input(s, "number of grid cells in watershed: %d\n", s.cell_count);
    s.watershed_area = s.cell_size * s.cell_size * s.cell_count;
}

void read_elevation(model_state &s) {
    echo_input(s, "reading elevation map from file: %s\n", s.elevation_name.c_str());
    unused_targets none;
    read_grid_map_within(s.elevation_file, s.elevation_name, grid_map_cells_double,
                         &s.grid_north, &s.grid_south, &s.grid_east, &s.grid_west,
                         &s.header_rows, &s.header_cols, s.cell_number_grid, s.elevation,
                         none.doubles2, none.ints, s.grid_rows, s.grid_cols, &bounds::elevation);
    if (error_record.fatal) return;

    // The search covers the project's grid, whatever size a map header gives.
    s.outlet_cell = cell_at(s.cell_number_grid, s.grid_rows, s.grid_cols, s.outlet_row,
                            s.outlet_col);
    // With channels too: the overland outflow leaves the watershed at this cell.
    if (s.outlet_cell == 0) {
        std::printf("\nThe outlet row and column you specified in the project file are not\n");
        std::printf("inside the watershed mask.  Check the outlet row and column again, and\n");
        std::printf("make sure they are correctly specified in the project file using the\n");
        std::printf("OUTROW and OUTCOL project file cards.  KORVA terminating.\n\n");
        raise_printed_error();
        return;
    }
    echo_input(s, "outlet is in grid cell: %d\n", s.outlet_cell);
}

void read_dike_map(model_state &s) {
    if (!s.dike_on) return;
    std::FILE *dikes = open_run_file(s.dike_name, "r");
    if (!dikes) {
        std::printf("Can't open input dike mask file named: %s\n", s.dike_name.c_str());
        raise_printed_error();
        return;
    }
    alloc_1d_int(s.dike_code, s.cell_count);
    echo_input(s, "reading overland flow dike map from file: %s\n", s.dike_name.c_str());
    unused_targets none;
    read_grid_map(dikes, s.dike_name, grid_map_cells_int, &s.grid_north, &s.grid_south,
                  &s.grid_east, &s.grid_west, &s.header_rows, &s.header_cols, s.cell_number_grid,
                  none.doubles1, none.doubles2, s.dike_code, s.grid_rows, s.grid_cols);
    std::fclose(dikes);
    if (error_record.fatal) return;

    if (!s.lowspot_on) return;
    std::FILE *spots = open_run_file(s.lowspot_name, "r");
    if (!spots) {
        std::printf("Can't open lowspot file named: %s\n", s.lowspot_name.c_str());
        raise_printed_error();
        return;
    }
    read_lowspot_file(spots, s.lowspot_name, s.lowspots, s.lowspot_count);
    std::fclose(spots);
}

void setup_wetlands(model_state &s) {
    // No card switches wetlands on: a project that gives their table would run as
    // if it had none, so it is refused rather than run without its marsh.
    if (!s.wetlands_on && s.mapping_table_on && s.table_present[table_slot::wetland_properties]) {
        std::printf("Error: the mapping table file %s holds a WETLAND_PROPERTIES table, but "
                    "wetlands are not\nsimulated by this model (no card switches them on), so "
                    "the run would ignore it.\nRemove the table to run the project without "
                    "wetlands.\n",
                    s.mapping_table_name.c_str());
        raise_printed_error();
        return;
    }
    if (!s.wetlands_on) return;
    alloc_1d_int(s.wetland_id, s.cell_count);
    if (!read_wetland_table(s, s.mapping_table_name, s.wetland_id, s.wetland_count, s.wetlands))
        return;
    if (error_record.fatal) return;
    echo_input(s, "Simulating wetlands\n");
}

void read_overland_boundary(model_state &s) {
    if (!s.overland_boundary_on) return;
    alloc_1d_double(s.ov_boundary_value1, s.cell_count);
    alloc_1d_double(s.ov_boundary_value2, s.cell_count);
    alloc_1d_int(s.ov_boundary_type, s.cell_count);
    if (!s.table_present[table_slot::overland_boundary]) {
        raise_error(84);
        return;
    }
    if (s.mapping_table_on) {
        const std::array<array_1d<double> *, 6> targets = {&s.ov_boundary_value1,
                                                           &s.ov_boundary_value2,
                                                           nullptr, nullptr, nullptr, nullptr};
        if (!read_index_map_table(s, s.mapping_table_name, 14, targets)) return;
        if (error_record.fatal) return;
    }
    if (s.ov_boundary_value1.empty() || s.ov_boundary_type.empty()) return;
    for (int i = 1; i <= s.cell_count; ++i) {
        const double v = s.ov_boundary_value1[i];
        // The type is the first value truncated; one that no int holds is refused.
        if (!(std::fabs(v) < 2147483647.0)) {
            std::printf("Error: the overland boundary type %f of grid cell %d is not a valid\n"
                        "type.  Check the OVERLAND_BOUNDARY table.\n",
                        v, i);
            raise_printed_error();
            return;
        }
        s.ov_boundary_type[i] = static_cast<int>(v);
        if (s.ov_boundary_type[i] < 0 || s.ov_boundary_type[i] > 3) {
            std::printf("Error: the overland boundary type %d of grid cell %d (OVERLAND_BOUNDARY "
                        "table of mapping table file %s) is no type: 0 none, 1 free outflow, 2 "
                        "fixed head, 3 head from time series id 1.\n",
                        s.ov_boundary_type[i], i, s.mapping_table_name.c_str());
            raise_printed_error();
            return;
        }
    }
}
