// Writer and reader of the restart file (case + ".rst") of the GML drivers.
// Written after every iteration when restart_switch is "restart"; read before
// the first iteration when varnock is started with "/r".
#include "calibrator/engine/restart.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "calibrator/engine/model_run.h"
#include "calibrator/engine/start_up_services.h"

namespace {

// "%.17g" reads back to the same double; the reader takes any "%lf" form.
void put_real(std::FILE *f, double v) { std::fprintf(f, "%.17g\n", v); }
void put_int(std::FILE *f, int v) { std::fprintf(f, "%d\n", v); }

void put_jacobian(std::FILE *f, const double_matrix &j, int rows, int columns) {
    for (int k = 1; k <= rows; ++k) {
        for (int c = 1; c <= columns; ++c) std::fprintf(f, "%.17g\t", j(k, c));
        std::fprintf(f, "\n");
    }
}

// The search memory after the described items: the two parts of phi, the step
// limit, the column cursor, the trial counts, the last kept iteration's start
// (a flag, then its items when set) and the earlier trials (a count, then
// each one's values as written and model values).
void put_memory(std::FILE *f, const search_memory &m, const control_data &cd, int rows) {
    put_real(f, m.measurement);
    put_real(f, m.regularisation);
    put_real(f, m.step_limit);
    put_int(f, m.cursor);
    put_int(f, m.trial_runs);
    put_int(f, m.failed_trial_runs);
    const search_memory::origin &o = m.last_start;
    put_int(f, o.valid ? 1 : 0);
    if (o.valid) {
        for (int p = 1; p <= cd.parameter_count; ++p) put_real(f, o.values[static_cast<std::size_t>(p)]);
        for (int k = 1; k <= cd.observation_count; ++k) put_real(f, o.model_values[static_cast<std::size_t>(k)]);
        for (std::size_t i = 0; i < static_cast<std::size_t>(rows * cd.adjustable_count); ++i) put_real(f, o.jacobian[i]);
        for (int j = 1; j <= cd.adjustable_count; ++j) put_int(f, o.had_effect[static_cast<std::size_t>(j)]);
        put_real(f, o.lambda);
    }
    put_int(f, static_cast<int>(m.earlier_runs.size()));
    for (const search_memory::earlier_run &e : m.earlier_runs) {
        for (int p = 1; p <= cd.parameter_count; ++p) put_real(f, e.inputs[static_cast<std::size_t>(p)]);
        for (int k = 1; k <= cd.observation_count; ++k) put_real(f, e.outputs[static_cast<std::size_t>(k)]);
    }
}

calib_status write_restart(const restart_state &s, const control_data &cd, const file_names &names,
                           bool estimation) {
    // Written beside the old file and renamed over it, so that a failed write
    // leaves the previous restart file in place.
    const std::string fresh = names.restart_name + ".new";
    std::FILE *f = std::fopen(fresh.c_str(), "wb");
    if (f == nullptr) {
        std::printf("\nCannot create the restart file %s.\n", names.restart_name.c_str());
        return 1;
    }
    const int a = cd.adjustable_count;
    if (estimation) {
        put_int(f, cd.partial_jacobian);
        put_int(f, cd.partial_jacobian_conditional);
        put_real(f, cd.partial_jacobian_ratio);
        put_int(f, cd.partial_jacobian_columns);
    }
    put_jacobian(f, *s.jacobian, s.jacobian_rows, a);
    put_jacobian(f, *s.best_jacobian, s.jacobian_rows, a);
    const int k = *s.iteration;
    put_int(f, k);
    put_real(f, *s.phi);
    // Entries beyond those filled so far (the iteration being started) are 0.
    for (int i = 1; i <= k; ++i) {
        const bool held = !s.phi_history->empty() && i <= s.phi_history->high;
        put_real(f, held ? (*s.phi_history)[i] : 0.0);
    }
    for (int p = 1; p <= cd.parameter_count; ++p) put_real(f, (*s.best_values)[p]);
    for (int o = 1; o <= cd.observation_count; ++o) put_real(f, (*s.best_model_values)[o]);
    put_real(f, *s.best_phi);
    put_int(f, *s.best_iteration);
    put_int(f, *s.switched);
    for (int o = 1; o <= cd.observation_count; ++o) put_real(f, cd.observations[o].model_value[0]);
    for (int o = 1; o <= cd.observation_count; ++o) put_real(f, cd.observations[o].model_value[1]);
    for (int p = 1; p <= cd.parameter_count; ++p) put_real(f, cd.parameters[p].value);
    for (int g = 1; g <= cd.observation_group_count; ++g) put_real(f, cd.observation_groups[g].group_phi);
    put_real(f, cd.lambda);
    put_real(f, *s.largest_relative_change);
    put_int(f, *s.small_change_count);
    put_real(f, *s.last_relative_change);
    for (int c = 1; c <= a; ++c) put_real(f, (*s.base_values)[c]);
    put_int(f, *s.model_calls);
    if (s.memory != nullptr) put_memory(f, *s.memory, cd, s.jacobian_rows);
    const bool failed = std::ferror(f) != 0;
    if (std::fclose(f) != 0 || failed || std::rename(fresh.c_str(), names.restart_name.c_str()) != 0) {
        std::remove(fresh.c_str());
        std::printf("\nCannot write the restart file %s.\n", names.restart_name.c_str());
        return 1;
    }
    return 0;
}

// Reads the items in order; the first one missing or malformed fails the read.
struct restart_reader {
    std::FILE *f;
    std::string name;
    std::string item;  // what the next read is, for the message
    bool ok = true;

    // Phis and relative changes may be infinite (a failed trial, a change from
    // 0); no item may be not a number, and every other item is finite.
    bool real(double &v, const char *what, bool infinite_allowed = false) {
        if (!ok) return false;
        item = what;
        if (std::fscanf(f, "%lf", &v) != 1 || std::isnan(v) || (!infinite_allowed && std::isinf(v)))
            ok = false;
        return ok;
    }
    bool integer(int &v, const char *what) {
        if (!ok) return false;
        item = what;
        if (std::fscanf(f, "%d", &v) != 1) ok = false;
        return ok;
    }
    bool jacobian(double_matrix &j, int rows, int columns, const char *what) {
        for (int k = 1; k <= rows && ok; ++k) {
            for (int c = 1; c <= columns && ok; ++c) real(j(k, c), what);
        }
        return ok;
    }
    calib_status fail() const {
        std::printf("\nThe restart file %s cannot be used: %s is missing or not a valid number.\n",
                    name.c_str(), item.c_str());
        std::printf("It must be written by a run of the same control file.\n");
        return 1;
    }
};

void read_memory(restart_reader &r, search_memory &m, const control_data &cd, int rows) {
    const std::size_t n = static_cast<std::size_t>(cd.parameter_count) + 1;
    const std::size_t o = static_cast<std::size_t>(cd.observation_count) + 1;
    const std::size_t a = static_cast<std::size_t>(cd.adjustable_count);
    r.real(m.measurement, "the measurement objective function", true);
    r.real(m.regularisation, "the regularisation objective function", true);
    r.real(m.step_limit, "the step limit");
    r.integer(m.cursor, "the Jacobian column cursor");
    r.integer(m.trial_runs, "the count of lambda trials");
    r.integer(m.failed_trial_runs, "the count of failed lambda trials");
    if (m.cursor < 0 || m.trial_runs < 0 || m.failed_trial_runs < 0 || !(m.step_limit >= 0.0)) r.ok = false;
    int valid = 0;
    r.integer(valid, "the flag of the last kept start");
    search_memory::origin &s = m.last_start;
    s.valid = r.ok && valid == 1;
    if (s.valid) {
        s.values.assign(n, 0.0);
        s.model_values.assign(o, 0.0);
        s.jacobian.assign(static_cast<std::size_t>(rows) * a, 0.0);
        s.had_effect.assign(a + 1, 0);
        for (std::size_t p = 1; p < n && r.ok; ++p) r.real(s.values[p], "a value of the last kept start");
        for (std::size_t k = 1; k < o && r.ok; ++k) r.real(s.model_values[k], "a model value of the last kept start");
        for (std::size_t i = 0; i < s.jacobian.size() && r.ok; ++i) r.real(s.jacobian[i], "a Jacobian element of the last kept start");
        for (std::size_t j = 1; j <= a && r.ok; ++j) {
            int effect = 0;
            r.integer(effect, "an effect flag of the last kept start");
            s.had_effect[j] = effect != 0 ? 1 : 0;
        }
        r.real(s.lambda, "the lambda of the last kept start");
    }
    int count = 0;
    if (r.integer(count, "the count of earlier trials") && (count < 0 || count > 64)) r.ok = false;
    m.earlier_runs.clear();
    for (int t = 0; t < count && r.ok; ++t) {
        search_memory::earlier_run e;
        e.inputs.assign(n, 0.0);
        e.outputs.assign(o, 0.0);
        for (std::size_t p = 1; p < n && r.ok; ++p) r.real(e.inputs[p], "a value of an earlier trial");
        for (std::size_t k = 1; k < o && r.ok; ++k) r.real(e.outputs[k], "a model value of an earlier trial");
        m.earlier_runs.push_back(std::move(e));
    }
}

calib_status read_restart(restart_state &s, control_data &cd, const file_names &names,
                          bool estimation) {
    std::FILE *f = std::fopen(names.restart_name.c_str(), "rb");
    if (f == nullptr) {
        std::printf("\n\nError opening the restart file.\n");
        std::printf("Possibly previous run was not halted prematurely.\n\n");
        std::fflush(stdout);
        return 1;
    }
    restart_reader r{f, names.restart_name, "", true};
    const int a = cd.adjustable_count;
    if (estimation) {
        int partial = 0;
        int conditional = 0;
        double ratio = 0.0;
        int columns = 0;
        r.integer(partial, "the partial Jacobian switch");
        r.integer(conditional, "the partial Jacobian condition");
        r.real(ratio, "the partial Jacobian ratio");
        r.integer(columns, "the partial Jacobian column count");
        if (r.ok && ((partial != 0 && partial != 1) || (conditional != 0 && conditional != 1) ||
                     columns < 0)) {
            std::fclose(f);
            std::printf("\nThe restart file %s holds partial Jacobian settings that are not valid.\n",
                        names.restart_name.c_str());
            return 1;
        }
        if (r.ok) {
            cd.partial_jacobian = partial;
            cd.partial_jacobian_conditional = conditional;
            cd.partial_jacobian_ratio = ratio;
            cd.partial_jacobian_columns = columns;
        }
    }
    r.jacobian(*s.jacobian, s.jacobian_rows, a, "an element of the Jacobian");
    r.jacobian(*s.best_jacobian, s.jacobian_rows, a, "an element of the best Jacobian");
    int k = 0;
    if (r.integer(k, "the iteration number") && (k < 1 || k > cd.max_iterations)) {
        std::fclose(f);
        std::printf("\nThe restart file %s holds iteration %d, which is not between 1 and the\n"
                    "iteration limit %d of the control file.\n",
                    names.restart_name.c_str(), k, cd.max_iterations);
        return 1;
    }
    if (r.ok) extend_dvector(*s.phi_history, k, cd.max_iterations);
    r.real(*s.phi, "phi", true);
    for (int i = 1; i <= k && r.ok; ++i) r.real((*s.phi_history)[i], "an entry of the phi history", true);
    for (int p = 1; p <= cd.parameter_count && r.ok; ++p) r.real((*s.best_values)[p], "a best parameter value");
    for (int o = 1; o <= cd.observation_count && r.ok; ++o) r.real((*s.best_model_values)[o], "a best model value");
    r.real(*s.best_phi, "the best phi", true);
    r.integer(*s.best_iteration, "the best iteration");
    r.integer(*s.switched, "the switched flag");
    for (int o = 1; o <= cd.observation_count && r.ok; ++o) r.real(cd.observations[o].model_value[0], "a model value");
    for (int o = 1; o <= cd.observation_count && r.ok; ++o) r.real(cd.observations[o].model_value[1], "a trial model value");
    for (int p = 1; p <= cd.parameter_count && r.ok; ++p) r.real(cd.parameters[p].value, "a parameter value");
    for (int g = 1; g <= cd.observation_group_count && r.ok; ++g) r.real(cd.observation_groups[g].group_phi, "a group share of phi", true);
    r.real(cd.lambda, "lambda");
    r.real(*s.largest_relative_change, "the largest relative change", true);
    r.integer(*s.small_change_count, "the small-change counter");
    r.real(*s.last_relative_change, "the last relative change", true);
    for (int c = 1; c <= a && r.ok; ++c) r.real((*s.base_values)[c], "a base value");
    r.integer(*s.model_calls, "the model-call counter");
    if (s.memory != nullptr) read_memory(r, *s.memory, cd, s.jacobian_rows);
    std::fclose(f);
    if (!r.ok) return r.fail();
    if (*s.model_calls < 0 || *s.best_iteration < 0 || *s.small_change_count < 0 ||
        (*s.switched != 0 && *s.switched != 1)) {
        std::printf("\nThe restart file %s holds counters that are not valid.\n",
                    names.restart_name.c_str());
        return 1;
    }
    *s.iteration = k;
    return 0;
}

}  // namespace

calib_status write_restart_file(const restart_state &s, const control_data &cd,
                                const file_names &names) {
    return write_restart(s, cd, names, true);
}

calib_status write_restart_file_regularised(const restart_state &s, const control_data &cd,
                                            const file_names &names) {
    return write_restart(s, cd, names, false);
}

calib_status read_restart_file(restart_state &s, control_data &cd, const file_names &names) {
    return read_restart(s, cd, names, true);
}

calib_status read_restart_file_regularised(restart_state &s, control_data &cd,
                                           const file_names &names) {
    return read_restart(s, cd, names, false);
}
