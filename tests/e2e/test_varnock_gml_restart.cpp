// End-to-end tests of stopping a GML estimation through the stop file and
// resuming it with "/r" from the restart file, and of the restart file's
// failure paths and the second program argument.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_varnock_gml_support.h"

using namespace gml_e2e;
using testsupport::scratch_dir;

namespace {

// Counts the model runs; at the run number held in "stop_at" (once) the model
// asks varnock to stop by writing 1 into the stop file.
const char *stopping_prologue =
    "n=$(cat calls.txt 2>/dev/null || echo 0); n=$((n+1)); echo $n > calls.txt\n"
    "if [ -f stop_at ] && [ \"$n\" -eq \"$(cat stop_at)\" ]; then echo 1 > varnock.stp; rm stop_at; fi\n";

// Counts the model runs and logs each input; in the run numbered in "at" the
// model says "model: no convergence" and fails (exit 3) or, with a file
// "kill", kills varnock (its nearest ancestor of that name) as a killed job.
const char *interrupting_prologue =
    "n=$(cat calls.txt 2>/dev/null || echo 0); n=$((n+1)); echo $n > calls.txt; tr '\\n' ' ' < model.in >> in.log\n"
    "echo >> in.log; if [ -f at ] && [ \"$n\" -eq \"$(cat at)\" ]; then rm at; echo model: no convergence; p=$PPID\n"
    "  while [ -f kill ] && [ $p -gt 1 ] && [ \"$(cat /proc/$p/comm)\" != varnock ]; do p=$(cut -d' ' -f4 /proc/$p/stat); done\n"
    "  if [ -f kill ]; then kill -9 $p; fi; exit 3; fi\n";

void write_rat42(const scratch_dir &d, const char *prologue) {
    settings s;
    s.restart = "restart";
    s.max_iterations = 60;
    write_case(d, s,
               {{"b1", "none", 100.0, -1000.0, 1000.0},
                {"b2", "none", 1.0, -100.0, 100.0},
                {"b3", "none", 0.1, -100.0, 100.0}},
               {},
               {{"o1", 8.93}, {"o2", 10.80}, {"o3", 18.59}, {"o4", 22.33}, {"o5", 39.35},
                {"o6", 56.11}, {"o7", 61.73}, {"o8", 64.62}, {"o9", 67.08}},
               "n = split(\"9 14 21 28 42 57 63 70 79\", x, \" \"); "
               "for (i = 1; i <= n; i++) printf \"%.15g\\n\", v[\"b1\"] / (1 + exp(v[\"b2\"] - v[\"b3\"] * x[i]))",
               prologue);
}

std::string total_calls_line(const std::string &record) {
    const std::size_t at = record.rfind("Total Model Calls:\t");
    return at == std::string::npos ? std::string() : record.substr(at, record.find('\n', at) - at);
}

}  // namespace

TEST(VarnockGmlRestart, StoppedRunResumedWithSlashRMatchesAnUninterruptedRun) {
    scratch_dir whole;
    write_rat42(whole, stopping_prologue);
    auto full = whole.run(VARNOCK_EXE, {"case.pst"});
    ASSERT_EQ(full.exit_status, 0) << full.out;
    EXPECT_FALSE(whole.exists("case.rst"));

    scratch_dir parts;
    write_rat42(parts, stopping_prologue);
    parts.write("stop_at", "30\n");
    auto stopped = parts.run(VARNOCK_EXE, {"case.pst"});
    EXPECT_EQ(stopped.exit_status, 0) << stopped.out;
    EXPECT_EQ(parts.read("calls.txt"), "30\n");
    ASSERT_TRUE(parts.exists("case.rst"));
    EXPECT_FALSE(contains(parts.read("case.rec"), "OPTIMISATION RESULTS"));

    auto resumed = parts.run(VARNOCK_EXE, {"case.pst", "/r"});
    ASSERT_EQ(resumed.exit_status, 0) << resumed.out;
    EXPECT_FALSE(parts.exists("case.rst"));
    const std::string record = parts.read("case.rec");
    EXPECT_TRUE(contains(record, "\n\n                             .....RESTART.....\n\n"));
    // The record was appended to: the header of the first part is still there.
    EXPECT_EQ(count_of(record, "OPTIMIZATION RECORD"), 1);
    EXPECT_TRUE(contains(record, "OPTIMISATION RESULTS"));

    // The resumed calibration ends exactly where the uninterrupted one did.
    EXPECT_EQ(parts.read("model.in"), whole.read("model.in"));
    EXPECT_EQ(parts.read("case.par"), whole.read("case.par"));
    EXPECT_EQ(total_calls_line(record), total_calls_line(whole.read("case.rec")));
    const std::string results_whole = whole.read("case.rec").substr(whole.read("case.rec").find("OPTIMISATION RESULTS"));
    EXPECT_EQ(record.substr(record.find("OPTIMISATION RESULTS")), results_whole);
}

TEST(VarnockGmlRestart, SlashRWithoutRestartFileFailsWithItsMessage) {
    scratch_dir d;
    write_rat42(d, stopping_prologue);
    auto r = d.run(VARNOCK_EXE, {"case.pst", "/r"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(contains(r.out, "\n\nError opening the restart file.\n"
                                "Possibly previous run was not halted prematurely.\n\n"))
        << r.out;
    EXPECT_FALSE(d.exists("calls.txt"));
}

TEST(VarnockGmlRestart, DamagedRestartFileIsRefused) {
    scratch_dir d;
    write_rat42(d, stopping_prologue);
    d.write("stop_at", "12\n");
    ASSERT_EQ(d.run(VARNOCK_EXE, {"case.pst"}).exit_status, 0);
    const std::string good = d.read("case.rst");
    ASSERT_FALSE(good.empty());

    d.write("case.rst", good.substr(0, good.size() / 2));
    auto cut = d.run(VARNOCK_EXE, {"case.pst", "/r"});
    EXPECT_EQ(cut.exit_status, 1);
    EXPECT_TRUE(contains(cut.out, "The restart file case.rst cannot be used")) << cut.out;

    // An iteration number beyond the control file's limit is refused too. The
    // number follows the two Jacobians: 4 settings, then 2 x 9 rows.
    std::string text = good;
    std::size_t at = 0;
    for (int line = 0; line < 4 + 18; ++line) at = text.find('\n', at) + 1;
    const std::size_t end = text.find('\n', at);
    text.replace(at, end - at, "61");
    d.write("case.rst", text);
    auto beyond = d.run(VARNOCK_EXE, {"case.pst", "/r"});
    EXPECT_EQ(beyond.exit_status, 1);
    EXPECT_TRUE(contains(beyond.out, "holds iteration 61")) << beyond.out;
}

TEST(VarnockGmlRestart, OtherSecondArgumentMakesAnInitialRun) {
    scratch_dir d;
    write_rat42(d, stopping_prologue);
    d.write("case.rec", "old record\n");
    auto r = d.run(VARNOCK_EXE, {"case.pst", "/R"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    const std::string record = d.read("case.rec");
    EXPECT_FALSE(contains(record, "old record"));
    EXPECT_FALSE(contains(record, "RESTART"));
    EXPECT_TRUE(contains(record, "INITIAL CONDITIONS:"));
    EXPECT_NEAR(model_input_values(d)["b1"], 72.462237576, 1e-3);
}

// A refused restart changes no file: after a stopped run (its restart file
// replaced by each broken form) and after a finished one (no restart file
// left), "/r" ends with status 1 and its message, and the parameter value,
// matrix, record and sensitivity files keep every byte.
TEST(VarnockGmlRestart, RefusedRestartChangesNoResultFile) {
    scratch_dir d;
    write_rat42(d, stopping_prologue);
    d.write("stop_at", "12\n");
    ASSERT_EQ(d.run(VARNOCK_EXE, {"case.pst"}).exit_status, 0);
    const std::string good = d.read("case.rst");
    std::size_t cut = 0;  // 4 settings, the Jacobian's 9 rows and 4 of the best Jacobian's
    for (int line = 0; line < 4 + 9 + 4; ++line) cut = good.find('\n', cut) + 1;
    const std::string half = good.substr(0, cut);
    const std::size_t ratio = good.find('\n', good.find('\n') + 1) + 1;  // line 3: the partial Jacobian ratio
    const std::string nan_ratio = good.substr(0, ratio) + "nan" + good.substr(good.find('\n', ratio));
    const std::string earlier = good.substr(0, good.find("* restart point "));  // as an earlier version wrote it
    const std::pair<const std::string *, const char *> cases[] = {
        {nullptr, "Error opening the restart file."},
        {&earlier, "The restart file case.rst cannot be used: it does not record the data it was written for"},
        {&half, "The restart file case.rst cannot be used: an element of the best Jacobian"},
        {&nan_ratio, "case.rst cannot be used: the partial Jacobian ratio is missing or not a valid number"}};
    const char *kept[] = {"case.par", "case.mtt", "case.rec", "case.sen"};
    for (int finished = 0; finished <= 1; ++finished) {
        std::vector<std::string> before;
        for (const char *name : kept) before.push_back(d.read(name));
        EXPECT_FALSE(before[0].empty());
        for (const auto &[restart, message] : cases) {
            if (finished && restart != nullptr) continue;
            std::remove((d.path() / "case.rst").c_str());
            if (restart != nullptr) d.write("case.rst", *restart);
            const auto r = d.run(VARNOCK_EXE, {"case.pst", "/r"});
            EXPECT_TRUE(r.exit_status == 1 && contains(r.out, message)) << message << "\n" << r.out;
            for (std::size_t k = 0; k < before.size(); ++k) EXPECT_EQ(d.read(kept[k]), before[k]) << kept[k];
        }
        if (finished) break;
        d.write("case.rst", good);  // resumed to its end, which removes the restart file
        ASSERT_EQ(d.run(VARNOCK_EXE, {"case.pst", "/r"}).exit_status, 0);
    }
}

// A restart file belongs to the data it was written for: after a measured
// value, a weight, a group's derivatives or a transform changed in the control
// file, "/r" is refused, naming what changed, and changes no file.
TEST(VarnockGmlRestart, RestartFileOfOtherDataIsRefused) {
    scratch_dir d;
    write_rat42(d, stopping_prologue);
    d.write("stop_at", "12\n");
    ASSERT_EQ(d.run(VARNOCK_EXE, {"case.pst"}).exit_status, 0);
    const std::string control = d.read("case.pst");
    const char *kept[] = {"case.rst", "case.par", "case.rec", "case.sen"};
    std::vector<std::string> before;
    for (const char *name : kept) before.push_back(d.read(name));
    const struct { const char *from, *to, *message; } edits[] = {
        {"o5 39.35 1 obsgrp", "o5 45.35 1 obsgrp",
         "the measured value of observation \"o5\": 45.35 in the control file, 39.35 in the restart file\n"},
        {"o3 18.59 1 obsgrp", "o3 18.59 2 obsgrp", "the weight of observation \"o3\": 2 in the control file, 1 in the"},
        {"always_3", "always_2", "the derivatives of parameter group \"grp\": always_2 in the control file, always_3 in"},
        {"b3 none", "b3 fixed", "the transform of parameter \"b3\": fixed in the control file, none in the restart file"}};
    for (const auto &e : edits) {
        std::string edited = control;
        edited.replace(edited.find(e.from), std::string(e.from).size(), e.to);
        d.write("case.pst", edited);
        const auto r = d.run(VARNOCK_EXE, {"case.pst", "/r"});
        EXPECT_EQ(r.exit_status, 1) << e.to;
        EXPECT_TRUE(contains(r.out, std::string("The restart file case.rst was written for other data than the control "
                                                "file case.pst holds now:\n   ") + e.message)) << r.out;
        for (std::size_t k = 0; k < before.size(); ++k) EXPECT_EQ(d.read(kept[k]), before[k]) << kept[k] << " " << e.to;
    }
}

// A regularisation problem: y = a + b x + c x^2 at x = 1..6 with three prior
// equations in group "regul" and the weight factor 0.7.
void write_regularised(const scratch_dir &d, const char *prologue) {
    settings s;
    s.restart = "restart";
    s.lambda = 0.01;
    const std::vector<parameter> pars = {{"a", "none", 1.0, -100.0, 100.0}, {"b", "none", 1.0, -100.0, 100.0},
                                         {"c", "none", 1.0, -100.0, 100.0}};
    const std::vector<observation> obs = {{"y1", 2.9}, {"y2", 3.4}, {"y3", 5.3}, {"y4", 8.1}, {"y5", 10.6}, {"y6", 15.2}};
    write_case(d, s, pars, {}, obs, "for (x = 1; x <= 6; x++) printf \"%.15g\\n\", v[\"a\"] + v[\"b\"] * x + v[\"c\"] * x * x",
               prologue);
    std::string control = control_file(s, pars, {}, obs);
    for (const auto &[from, to] : std::vector<std::pair<std::string, std::string>>{
             {" estimation\n", " regularisation\n"}, {"3 6 1 0 1\n", "3 6 1 3 2\n"}, {"obsgrp\n*", "obsgrp\nregul\n*"}}) {
        control.replace(control.find(from), from.size(), to);
    }
    d.write("case.pst", control + "pa 1.0 * a = 2.0 1.5 regul\npb 1.0 * b + 1.0 * c = 0.5 2.0 regul\n"
                                  "pc -0.5 * b + 2.0 * c = 0.0 3.0 regul\n* regularisation\n1.0e-10 1.05e-10 0.1\n"
                                  "0.7 1.0e-10 1.0e10 1.3 1.0e-2\n");
}

// A calibration with the restart switch, interrupted in model call N (varnock
// killed, or the model failing), then resumed with "/r": from the restart
// point (before the initial run, an iteration or the final run), the resumed
// run makes the uninterrupted run's calls with the same inputs, one for one,
// and ends with its case.par, case.sen and the results of its run record, byte
// for byte.
struct resumed_run {
    testsupport::program_result first;
    std::string record, mismatch;  // the record left by the first run; what differs
    bool restart_file = false;
};
std::string results_of(const std::string &record) {
    const std::size_t at = record.rfind("OPTIMISATION RESULTS");
    return at == std::string::npos ? std::string() : record.substr(at);
}
resumed_run interrupt_and_resume(int n, bool kill, const scratch_dir &whole,
                                 void (*write)(const scratch_dir &, const char *) = write_rat42) {
    resumed_run o;
    scratch_dir d;
    write(d, interrupting_prologue);
    d.write("at", std::to_string(n) + "\n");
    if (kill) d.write("kill", "");
    o.first = d.run(VARNOCK_EXE, {"case.pst"});
    o.record = d.read("case.rec");
    const std::size_t done = testsupport::split_lines(d.read("in.log")).size();
    o.restart_file = d.exists("case.rst");
    if (!kill && (d.exists("case.mtt") || d.exists("case.par.new"))) o.mismatch = "an empty or unfinished result file";
    const auto r = d.run(VARNOCK_EXE, {"case.pst", "/r"});
    if (!o.restart_file) {
        // Only a failed initial run leaves nothing to resume; a kill anywhere leaves a restart point.
        if (kill) o.mismatch += "no restart file; ";
        if (r.exit_status != 1 || !contains(r.out, "Error opening the restart file.")) o.mismatch += r.out;
        return o;
    }
    const std::string record = d.read("case.rec");
    const std::vector<std::string> calls = testsupport::split_lines(whole.read("in.log")),
                                    again = testsupport::split_lines(d.read("in.log"));
    // The first call after the restart point: none before the initial run,
    // the iteration's first, or the final run.
    const std::size_t restart = record.find(".....RESTART.....");
    const std::size_t at = record.find("Model Calls so far\t\t\t\t\t: ", restart);
    const long from = restart == std::string::npos ? 0
                      : at == std::string::npos ? static_cast<long>(calls.size()) - 1
                                                : std::stol(record.substr(at + 25));
    const char *differs = d.read("case.par") != whole.read("case.par") ? "case.par"
                          : d.read("case.sen") != whole.read("case.sen") ? "case.sen"
                          : results_of(record) != results_of(whole.read("case.rec")) || results_of(record).empty()
                              ? "the record's results"
                              : total_calls_line(record) != total_calls_line(whole.read("case.rec")) ? "the call count"
                                                                                                      : nullptr;
    if (r.exit_status != 0 || done > again.size() || from > static_cast<long>(calls.size()) ||
        std::vector<std::string>(again.begin() + static_cast<long>(done), again.end()) !=
            std::vector<std::string>(calls.begin() + from, calls.end()) || differs != nullptr) {
        o.mismatch += "status " + std::to_string(r.exit_status) + ", from call " + std::to_string(from) + ": " +
                      std::to_string(again.size() - done) + " calls, " + total_calls_line(record) +
                      (differs != nullptr ? std::string(", differs: ") + differs : std::string());
    }
    return o;
}

// Killed in every model call from the initial run to the final run (the
// Release build; a sample across the run, its first and last calls included,
// in the sanitizer build), four at a time: Rat42 and a regularisation problem.
TEST(VarnockGmlRestart, RunKilledInAnyModelCallResumesCallForCall) {
    std::vector<std::string> mismatch;
    for (auto write : {write_rat42, write_regularised}) {
        scratch_dir whole;
        write(whole, interrupting_prologue);
        ASSERT_EQ(whole.run(VARNOCK_EXE, {"case.pst"}).exit_status, 0);
        const int last = static_cast<int>(testsupport::split_lines(whole.read("in.log")).size());
        std::vector<int> kills = {1, 3, last / 2, last - 1, last};
        if (!testsupport::reduced_size) kills.clear();
        for (int n = 1; n <= last && !testsupport::reduced_size; ++n) kills.push_back(n);
        std::vector<std::string> found(kills.size());
        std::vector<std::thread> lanes;
        for (std::size_t lane = 0; lane < 4; ++lane) {
            lanes.emplace_back([&, lane] {
                for (std::size_t i = lane; i < kills.size(); i += 4) {
                    const std::string m = interrupt_and_resume(kills[i], true, whole, write).mismatch;
                    if (!m.empty()) found[i] = "killed in call " + std::to_string(kills[i]) + " of " + std::to_string(last) + ": " + m;
                }
            });
        }
        for (std::thread &t : lanes) t.join();
        for (const std::string &m : found) {
            if (!m.empty()) mismatch.push_back(m);
        }
    }
    EXPECT_EQ(mismatch, std::vector<std::string>());
}

// A model failing in the initial run, a Jacobian run of iteration 1, a
// Jacobian run and a lambda trial of iteration 2 and the final run: status 1
// and a message naming the call, its stage and the model command's output;
// after the initial run the record keeps the iterations done and the failure
// and names "/r", which resumes to the uninterrupted results, and no empty
// result file is left. A failed final run leaves the results of the
// estimation, without the lines that say the model files hold them.
TEST(VarnockGmlRestart, FailedModelRunKeepsTheIterationsDone) {
    scratch_dir whole;
    write_rat42(whole, interrupting_prologue);
    ASSERT_EQ(whole.run(VARNOCK_EXE, {"case.pst"}).exit_status, 0);
    const std::string full = whole.read("case.rec");
    const int i2 = std::atoi(full.c_str() + full.find("Model Calls so far\t\t\t\t\t: ", full.find("NO.\t\t\t\t: 2")) + 25);
    const int last = static_cast<int>(testsupport::split_lines(whole.read("in.log")).size());
    const struct { int call; const char *stage; int done; } rows[] = {
        {1, "the initial run", -1}, {3, "a Jacobian run of iteration 1", 0},
        {i2 + 2, "a Jacobian run of iteration 2", 1}, {i2 + 7, "a lambda trial of iteration 2", 1},
        {last, "the final run", -2}};
    for (const auto &row : rows) {
        const resumed_run o = interrupt_and_resume(row.call, false, whole);
        const std::string failure = "\nThe model run of model call " + std::to_string(row.call) + " (" + row.stage +
                                    ") failed: the calibration ends here with status 1.\nThe model's own messages are "
                                    "in the output of the model command \"sh model.sh\" above.\n";
        EXPECT_TRUE(o.first.exit_status == 1 && contains(o.first.out, "model: no convergence\n") &&
                    contains(o.first.out, failure)) << row.call << o.first.out;
        EXPECT_EQ(o.mismatch, "") << row.call;
        EXPECT_EQ(o.record.empty(), row.done == -1) << o.record;
        if (row.done == -2) {
            EXPECT_TRUE(contains(o.record, failure) && contains(o.record, "OPTIMISATION RESULTS") &&
                        !contains(o.record, "The model has been run one final time") &&
                        contains(o.record, "\nThe results above are those of the best parameter values, which case.par "
                                           "holds; the model\ninput and output files do not hold them, as the final run "
                                           "with them failed.\nOnce the model runs again, \"varnock case.pst /r\" makes "
                                           "the final run again from the restart file case.rst.\n")) << o.record;
        }
        if (row.done < 0) continue;
        EXPECT_TRUE(contains(o.record, failure) && contains(o.record, "case.rec holds the " + std::to_string(row.done) +
                    " iteration(s) done, case.par the best parameter values so far.\n")) << o.record;
        EXPECT_EQ(count_of(o.record, "OPTIMIZATION ITERATION NO."), row.done + 1) << o.record;
        EXPECT_EQ(contains(o.record, "Once the model runs again, \"varnock case.pst /r\" resumes the calibration "
                                     "from the restart file case.rst.\n"), o.restart_file) << o.record;
    }
}
