// The restart file of the GML drivers: everything an interrupted calibration
// needs to resume with "/r", written after every iteration when the control
// file asks for it and read back before the first iteration of a restart.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "calibrator/engine/control_data.h"
#include "calibrator/engine/numeric/nr_arrays.h"

// What one iteration of the GML drivers hands on to the next besides the
// quantities of the driver's own record: the restart file carries it after
// them, so that a run resumed with "/r" makes the calls the uninterrupted
// run makes.
struct search_memory {
    double measurement = 0.0;     // the two parts of phi (regularisation)
    double regularisation = 0.0;
    // The longest step (as predicted model change) of the next iteration's
    // trials, after an iteration that kept a shortened step; 0: none.
    double step_limit = 0.0;
    int cursor = 0;              // the partial Jacobian's column cursor
    int trial_runs = 0;          // lambda trials of the run, and those whose model run failed
    int failed_trial_runs = 0;
    // The start of the last iteration whose upgrade was kept: its values,
    // model values, Jacobian and lambda, and which parameters had an effect
    // there. A parameter that the kept upgrade takes to where it has no
    // effect sends the calibration back to it.
    struct origin {
        bool valid = false;
        std::vector<double> values;        // 1..parameter_count
        std::vector<double> model_values;  // 1..observation_count
        std::vector<double> jacobian;      // rows x A, row by row
        std::vector<char> had_effect;      // 1..A
        double lambda = 0.0;
    } last_start;
    // The values as written and the model values of the lambda trials of
    // earlier iterations whose runs gave numbers (the latest 64): a trial
    // that comes back to one of them takes its outputs.
    struct earlier_run {
        std::vector<double> inputs;   // 1..parameter_count
        std::vector<double> outputs;  // 1..observation_count
    };
    std::deque<earlier_run> earlier_runs;
};

// One item of the data a restart file was written for: what it is (for the
// message when it changed) and its value as text.
struct restart_dependency {
    std::string what;
    std::string value;
};

// The data of the control file that a calibration's results depend on: the
// MODE, the parameters (names, transforms, initial values, bounds, groups,
// ties), the derivative settings of the parameter groups, the observation
// groups, the observations (names, measured values, weights, groups), the
// prior information and the regularisation weight factor. Taken from `cd` as
// read, before any iteration changes a value.
std::vector<restart_dependency> restart_dependencies(const control_data &cd);

// Where in the calibration a restart file was written: before the initial run
// (the file holds nothing but its data and the file lengths: "/r" then makes
// the whole run), before an iteration, or before the final run with the best
// parameters (after the search has ended).
enum class restart_stage { start = 0, iteration = 1, final_run = 2 };

// Which final run a restart file of stage final_run was written before.
enum class final_run_kind { after_stop = 1, after_last_iteration = 2 };

// The driver's quantities that the restart file carries, by reference.
struct restart_state {
    double_matrix *jacobian = nullptr;       // (O + R) x A (regularisation: O x A)
    double_matrix *best_jacobian = nullptr;  // same shape
    int *iteration = nullptr;
    double *phi = nullptr;
    double_vector *phi_history = nullptr;    // 1..k, grown by the reader to the file's k
    std::vector<double> *best_values = nullptr;  // 1..parameter_count
    double_vector *best_model_values = nullptr;  // 1..observation_count
    double *best_phi = nullptr;
    int *best_iteration = nullptr;
    int *switched = nullptr;
    double *largest_relative_change = nullptr;
    int *small_change_count = nullptr;
    double *last_relative_change = nullptr;
    double_vector *base_values = nullptr;  // 1..adjustable_count
    int *model_calls = nullptr;
    search_memory *memory = nullptr;
    int jacobian_rows = 0;  // O + R (estimation) or O (regularisation)
    // The restart point, written after the items above and read first.
    restart_stage stage = restart_stage::iteration;
    final_run_kind final_kind = final_run_kind::after_stop;  // stage final_run only
    int all_at_limits = 0;                                   // stage final_run only
    // The lengths of the run record and sensitivity files at the restart
    // point: a resumed run cuts the sensitivity file back to its length, so
    // that the blocks written after it are not there twice.
    long record_length = 0;
    long sensitivity_length = 0;
    // What the calibration depends on (restart_dependencies of the control
    // file as read) and the control file's name, for the refusal of a restart
    // file written for other data.
    const std::vector<restart_dependency> *dependencies = nullptr;
    std::string control_name = {};
};

// Removes the old file and writes the new one. Reals are written so that they
// read back exactly. Status 1 when the file cannot be written.
calib_status write_restart_file(const restart_state &s, const control_data &cd,
                                const file_names &names);
calib_status write_restart_file_regularised(const restart_state &s, const control_data &cd,
                                            const file_names &names);

// Reads the file back into the same places (the partial Jacobian settings and
// the model values, parameter values, group shares and lambda into `cd`), and
// the restart point into `s`. A missing file gives status 1 after its message,
// and so does a file that does not hold the described items for this problem,
// a file written for other data than `s.dependencies` (naming what changed)
// and a file of an earlier version, which does not record its data.
calib_status read_restart_file(restart_state &s, control_data &cd, const file_names &names);
calib_status read_restart_file_regularised(restart_state &s, control_data &cd,
                                           const file_names &names);
