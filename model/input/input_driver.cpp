// What the input readers share: the echo of each input to the console and the
// echo file, and the per-cell arrays that the input-reading driver
// (model/project/read_inputs.cpp) makes among its steps and releases after the set-up.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "model/core/errors.h"
#include "model/core/globals.h"
#include "model/input/input_readers.h"
#include "model/input/input_services.h"
#include "model/core/model_state.h"
#include "model/core/run_options.h"

namespace {


// Uniform rain that falls alike on every cell: no gauges, radar, canopy, overland
// lakes, rain maps or long-term events (channel lakes are known only later).
bool shared_rain_possible(const model_state &s) {
    // Erosion (splash) and constituent transport (rain-borne mass) read the
    // per-cell rates, so they keep them.
    return s.uniform_rain_on && !s.gauge_file_on && !s.inverse_distance_on && !s.interception_on &&
           !s.overland_lake_on && !s.dis_rain_out && !s.long_term && !s.project.soil_erosion &&
           !s.project.ov_con_trans && !s.project.chan_con_trans && !s.nutrients_on;
}

// The bed slopes per cell serve the long-term evapotranspiration (the slope of
// each cell turns the sunshine) and erosion; the overland kernels take them from
// the elevations.
bool bed_slopes_needed(const model_state &s) {
    return s.long_term || s.project.soil_erosion || s.erosion.soil_erosion;
}

bool console_on(const model_state &s) { return !s.quiet && parallel_layout.process_rank == 0; }

}  // namespace

void echo_input(const model_state &s, const char *format, ...) {
    std::va_list args;
    char line[512];
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (std::strstr(line, "file") != nullptr) {
        last_input_echo = line;
        while (!last_input_echo.empty() && last_input_echo.back() == '\n') last_input_echo.pop_back();
    }
    if (console_on(s)) {
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
    }
    if (s.summary_file) {
        va_start(args, format);
        std::vfprintf(s.summary_file, format, args);
        va_end(args);
    }
}

void echo_console(const model_state &s, const char *format, ...) {
    if (!console_on(s)) return;
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void echo_file(std::FILE *file, const char *format, ...) {
    // An error that stops the run also goes to the console: the summary of a
    // failed run does not replace the earlier one, so it would be seen nowhere.
    const bool error = std::strncmp(format, "Error", 5) == 0;
    if (!file && !error) return;
    std::va_list args;
    va_start(args, format);
    std::va_list copy;
    va_copy(copy, args);
    if (file) std::vfprintf(file, format, args);
    if (error) std::vprintf(format, copy);
    va_end(copy);
    va_end(args);
}

void allocate_cell_arrays(model_state &s) {
    const int n = s.cell_count;
    alloc_1d_double(s.depth, n);
    // Shared uniform rain needs no per-cell rates; the rain step makes them when
    // the rates turn out to be needed after all.
    if (!shared_rain_possible(s)) alloc_1d_double(s.rain_rate, n);
    alloc_1d_int(s.right, n);
    alloc_1d_int(s.down, n);
    alloc_1d_int(s.left, n);
    alloc_1d_int(s.up, n);
    if (bed_slopes_needed(s)) {
        alloc_1d_double(s.x_slope, n);
        alloc_1d_double(s.y_slope, n);
    }
    // The arrays of the processes the options switch on.
    allocate_soil_cell_arrays(s);
    allocate_groundwater_cell_arrays(s);
    allocate_sacramento_cell_arrays(s);
    allocate_channel_cell_arrays(s);
    allocate_longterm_cell_arrays(s);
    allocate_exchange_cell_arrays(s);
    allocate_lake_cell_arrays(s);
}

void release_setup_arrays(model_state &s) {
    s.elevation_work.release();
    s.data_grid.release();
    if (!s.ov_con_trans_mode && !s.chan_con_trans) s.previous_depth.release();
    if (!explicit_overland_code(s) && !bed_slopes_needed(s)) {
        s.x_slope.release();
        s.y_slope.release();
    }
    // Uniform rain that every cell keeps as it falls: one rate for all cells.
    s.rain_rate_shared = shared_rain_possible(s) && s.cell_channel_lake.empty();
    if (s.rain_rate_shared) {
        s.shared_rain_rate = 0.0;
        for (int k = 1; k <= s.cell_count && !s.rain_rate.empty(); ++k)
            if (s.rain_rate[static_cast<std::size_t>(k)] != 0.0) s.rain_rate_shared = 0;
    }
    if (s.rain_rate_shared) {
        s.rain_rate.release();
        s.step_rain_rate.release();
    }
}
