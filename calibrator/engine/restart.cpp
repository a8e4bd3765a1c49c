// Writer and reader of the restart file (case + ".rst") of the GML drivers.
// Written after every iteration when restart_switch is "restart"; read before
// the first iteration when varnock is started with "/r".
#include "calibrator/engine/restart.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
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

// The line that opens the restart point after the described items.
constexpr const char *restart_point_marker = "* restart point ";

// The restart point: its stage, the final run's kind, the lengths of the run
// record and sensitivity files, and the data the calibration depends on, one
// "value<tab>what" line each.
void put_restart_point(std::FILE *f, const restart_state &s) {
    std::fprintf(f, "%s%d\n", restart_point_marker, static_cast<int>(s.stage));
    std::fprintf(f, "%d %d\n", static_cast<int>(s.final_kind), s.all_at_limits);
    std::fprintf(f, "%ld %ld\n", s.record_length, s.sensitivity_length);
    const std::size_t n = s.dependencies != nullptr ? s.dependencies->size() : 0;
    std::fprintf(f, "%zu\n", n);
    for (std::size_t i = 0; i < n; ++i) {
        const restart_dependency &d = (*s.dependencies)[i];
        std::fprintf(f, "%s\t%s\n", d.value.c_str(), d.what.c_str());
    }
}

void put_items(std::FILE *f, const restart_state &s, const control_data &cd, bool estimation) {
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
    // Before the initial run there is nothing to carry but the restart point.
    if (s.stage != restart_stage::start) put_items(f, s, cd, estimation);
    put_restart_point(f, s);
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

// The restart point as read; `found` is false when the file has none.
struct restart_point {
    bool found = false;
    bool valid = false;
    int stage = 0;
    int final_kind = 0;
    int all_at_limits = 0;
    long record_length = 0;
    long sensitivity_length = 0;
    std::vector<restart_dependency> dependencies;
};

restart_point find_restart_point(const std::string &text) {
    restart_point p;
    const std::string marker = restart_point_marker;
    std::size_t at = text.compare(0, marker.size(), marker) == 0 ? 0 : text.find("\n" + marker);
    if (at == std::string::npos) return p;
    if (at > 0 || text[0] == '\n') ++at;
    p.found = true;
    std::istringstream in(text.substr(at + marker.size()));
    long count = -1;
    in >> p.stage >> p.final_kind >> p.all_at_limits >> p.record_length >> p.sensitivity_length >> count;
    if (!in || p.stage < 0 || p.stage > 2 || p.final_kind < 1 || p.final_kind > 2 || p.all_at_limits < 0 ||
        p.all_at_limits > 1 || p.record_length < 0 || p.sensitivity_length < 0 || count < 0 || count > 10000000) {
        return p;
    }
    std::string line;
    std::getline(in, line);  // the end of the count's line
    for (long i = 0; i < count; ++i) {
        if (!std::getline(in, line)) return p;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) return p;
        p.dependencies.push_back(restart_dependency{line.substr(tab + 1), line.substr(0, tab)});
    }
    p.valid = true;
    return p;
}

// Names what differs between the data the restart file was written for and
// the control file's; false when nothing does. A changed count, name,
// transform or MODE ends the comparison (the items after it no longer pair up).
bool refuse_changed_data(const restart_point &p, const restart_state &s, const std::string &restart_name) {
    if (s.dependencies == nullptr) return false;
    const std::vector<restart_dependency> &now = *s.dependencies;
    const std::vector<restart_dependency> &then = p.dependencies;
    std::vector<std::string> lines;
    const std::size_t n = now.size() > then.size() ? now.size() : then.size();
    std::size_t differing = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i >= now.size() || i >= then.size() || now[i].what != then[i].what) {
            lines.push_back(i < then.size() ? then[i].what + " of the restart file is not in the control file"
                                            : now[i].what + " of the control file is not in the restart file");
            ++differing;
            break;
        }
        if (now[i].value == then[i].value) continue;
        if (++differing <= 5) {
            lines.push_back(now[i].what + ": " + now[i].value + " in the control file, " + then[i].value +
                            " in the restart file");
        }
        const std::string &w = now[i].what;
        if (w.rfind("the number of", 0) == 0 || w.rfind("the name of", 0) == 0 || w.rfind("the MODE", 0) == 0 ||
            w.rfind("the transform of", 0) == 0 || w.rfind("the label of", 0) == 0) {
            break;
        }
    }
    if (differing == 0) return false;
    std::printf("\nThe restart file %s was written for other data than the control file %s holds now:\n",
                restart_name.c_str(), s.control_name.c_str());
    for (const std::string &line : lines) std::printf("   %s\n", line.c_str());
    if (differing > lines.size()) std::printf("   and %zu more\n", differing - lines.size());
    std::printf("Resuming would mix the two. Start the calibration again without /r, or restore the\n"
                "control file of the interrupted calibration.\n");
    std::fflush(stdout);
    return true;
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
    // The restart point follows the described items; it is read first, so
    // that a file written for other data is refused as such.
    std::string text;
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    const restart_point point = find_restart_point(text);
    if (point.found && !point.valid) {
        std::fclose(f);
        std::printf("\nThe restart file %s cannot be used: its restart point (after the line \"%s\") is\n"
                    "not complete.\n", names.restart_name.c_str(), restart_point_marker);
        return 1;
    }
    if (point.valid) {
        if (refuse_changed_data(point, s, names.restart_name)) {
            std::fclose(f);
            return 1;
        }
        s.stage = static_cast<restart_stage>(point.stage);
        s.final_kind = static_cast<final_run_kind>(point.final_kind);
        s.all_at_limits = point.all_at_limits;
        s.record_length = point.record_length;
        s.sensitivity_length = point.sensitivity_length;
        if (s.stage == restart_stage::start) {
            std::fclose(f);
            return 0;
        }
    }
    std::rewind(f);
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
    // Before the final run after the last iteration the counter has passed the limit.
    const int highest = cd.max_iterations + (s.stage == restart_stage::final_run ? 1 : 0);
    if (r.integer(k, "the iteration number") && (k < 1 || k > highest)) {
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
    if (!point.found) {
        // A whole file of an earlier version: what it was written for is not known.
        std::printf("\nThe restart file %s cannot be used: it does not record the data it was written for\n"
                    "(a file of an earlier version of varnock). Start the calibration again without /r.\n",
                    names.restart_name.c_str());
        return 1;
    }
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

namespace {

// The shortest text of at most 15 significant digits that reads back to `v`
// ("-10", not "-1e+01"), else `v` to 15 digits: the values as a control file
// gives them, and a change in them, show as written.
std::string exact_text(double v) {
    char text[40];
    std::string best;
    for (int digits = 1; digits <= 15; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        const bool exact = std::strtod(text, nullptr) == v;
        if ((exact || !best.empty()) && (best.empty() || std::strlen(text) < best.size())) best = text;
    }
    return best.empty() ? std::string(text) : best;
}

}  // namespace

std::vector<restart_dependency> restart_dependencies(const control_data &cd) {
    std::vector<restart_dependency> d;
    auto add = [&d](const std::string &what, const std::string &value) { d.push_back({what, value}); };
    auto quoted = [](const std::string &name) { return "\"" + name + "\""; };
    const bool regularisation = cd.mode == "regularization" || cd.mode == "regularisation";
    add("the MODE", regularisation ? "regularisation" : cd.mode);
    add("the number of parameters", std::to_string(cd.parameter_count));
    for (int p = 1; p <= cd.parameter_count; ++p) {
        const parameter_data &par = cd.parameters[p];
        const std::string which = "parameter " + quoted(par.name);
        add("the name of parameter " + std::to_string(p), par.name);
        add("the transform of " + which, par.transform);
        add("the initial value of " + which, exact_text(native_value(par, par.value)));
        add("the lower bound of " + which, exact_text(native_value(par, par.lower_bound)));
        add("the upper bound of " + which, exact_text(native_value(par, par.upper_bound)));
        add("the group of " + which, par.group);
        if (par.transform == "tied") add("the parent of " + which, par.parent_name);
    }
    add("the number of parameter groups", std::to_string(cd.parameter_group_count));
    for (int g = 1; g <= cd.parameter_group_count; ++g) {
        const parameter_group_data &grp = cd.parameter_groups[g];
        add("the name of parameter group " + std::to_string(g), grp.group_name);
        add("the derivatives of parameter group " + quoted(grp.group_name), grp.derivative_form);
        add("the derivative method of parameter group " + quoted(grp.group_name), grp.derivative_method);
    }
    add("the number of observation groups", std::to_string(cd.observation_group_count));
    for (int g = 1; g <= cd.observation_group_count; ++g) {
        add("the name of observation group " + std::to_string(g), cd.observation_groups[g].group_name);
    }
    add("the number of observations", std::to_string(cd.observation_count));
    for (int k = 1; k <= cd.observation_count; ++k) {
        const observation_data &obs = cd.observations[k];
        const std::string which = "observation " + quoted(obs.name);
        add("the name of observation " + std::to_string(k), obs.name);
        add("the measured value of " + which, exact_text(obs.measured));
        add("the weight of " + which, exact_text(obs.weight));
        add("the group of " + which, obs.group);
    }
    add("the number of prior information lines", std::to_string(cd.prior_count));
    for (int e = 1; e <= cd.prior_count; ++e) {
        const prior_information_data &pi = cd.prior_information[e];
        const std::string which = "prior information " + quoted(pi.label);
        add("the label of prior information line " + std::to_string(e), pi.label);
        std::string equation;
        for (int t = 1; t <= pi.term_count && t <= max_prior_terms; ++t) {
            if (t > 1) equation.push_back('+');
            equation.append(exact_text(pi.factors[static_cast<std::size_t>(t)]));
            equation.push_back('*');
            equation.append(pi.term_parameters[static_cast<std::size_t>(t)]);
        }
        add("the terms of " + which, equation);
        add("the value of " + which, exact_text(pi.prior_value));
        add("the weight of " + which, exact_text(pi.weight));
        add("the group of " + which, pi.group);
    }
    if (regularisation) add("the weight factor (regularisation value 4)", exact_text(cd.weight_factor_initial));
    return d;
}
