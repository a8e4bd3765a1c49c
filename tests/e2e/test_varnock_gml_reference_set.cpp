// The published nonlinear least-squares reference problems (tests/data/nist),
// each from both of its published starting points, calibrated by varnock with
// an awk model. A run counts as solved when every parameter agrees with its
// certified value to four significant digits (log relative error >= 4).
// The data themselves are checked first: the model at the certified values
// must give the certified residual sum of squares.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "test_varnock_gml_support.h"

using namespace gml_e2e;
using testsupport::scratch_dir;

namespace {

// One published problem file (tests/data/nist/<name>.dat): per parameter a line
// "bk = start1 start2 certified deviation", the certified residual sum of
// squares, and the data after the line that names the columns "y x [x2]".
struct reference_problem {
    std::string model;  // awk expression of b1..bn, x and x2
    std::map<std::string, std::vector<double>> numbers;
    std::vector<double> y;
    std::string x_table;
};

struct problem_entry {
    std::string name;
    std::string model;
    bool log_response = false;  // the model gives log(y)
};

// The 27 problems and their models in awk (tests/data/nist/models.txt).
std::vector<problem_entry> read_models() {
    std::vector<problem_entry> list;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/nist/models.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream row(line);
        problem_entry e;
        std::string response;
        if (line[0] == '#' || !(row >> e.name >> response >> e.model)) continue;
        e.log_response = response == "log";
        list.push_back(e);
    }
    return list;
}

const std::vector<problem_entry> problems = read_models();

reference_problem read_problem(const std::string &name) {
    reference_problem p;
    bool log_response = false;
    for (const problem_entry &e : problems) {
        if (e.name == name) std::tie(p.model, log_response) = std::tie(e.model, e.log_response);
    }
    std::ifstream in(std::string(TEST_DATA_DIR) + "/nist/" + name + ".dat");
    bool data = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream row(line);
        std::string first, second;
        row >> first;
        if (data) {
            const double v = std::atof(first.c_str());
            p.y.push_back(log_response ? std::log(v) : v);
            std::getline(row, line);
            p.x_table += line + "\n";
            continue;
        }
        row >> second;
        if (first == "Data:" && second == "y") data = true;
        double v = 0.0;
        if (first.size() >= 2 && first[0] == 'b' && second == "=") {
            for (const char *k : {"start1", "start2", "certified"}) if (row >> v) p.numbers[k].push_back(v);
        }
        if (first == "Residual" && line.find("Sum of Squares:") != std::string::npos) {
            p.numbers["rss"].push_back(std::atof(line.c_str() + line.find(':') + 1));
        }
    }
    return p;
}

// "b1", "o2", ...
std::string indexed(char letter, std::size_t i) {
    char text[24];
    std::snprintf(text, sizeof text, "%c%zu", letter, i);
    return text;
}

// The model: awk takes the parameter values of model.in as variables and
// prints one value per line of x.dat; every run leaves a line in runs.log and
// its input, on one line, in inputs.log.
void write_model(const scratch_dir &d, const reference_problem &p) {
    d.write("model.awk", "function atan(v) { return atan2(v, 1) }\n"
                         "BEGIN { pi = atan2(0, -1); print \"run\" >> \"runs.log\" }\n"
                         "{ x = $1 + 0; x2 = $2 + 0; printf \"%.17e\\n\", " + p.model + " }\n");
    d.write("x.dat", p.x_table);
    d.write("model.sh", "awk $(awk 'NF > 1 { printf \"-v %s=%s \", $1, $2 }' model.in) -f model.awk x.dat > model.out\n"
                        "tr '\\n' ' ' < model.in >> inputs.log; echo >> inputs.log\n");
}

struct outcome {
    int status = -1;
    int runs = 0;
    double starting_phi = 0.0;
    double final_phi = 0.0;
    double lowest_lre = 99.0;  // log relative error of the worst parameter
    std::string stop;          // the first line of the stop message
    bool stop_on_screen = false;
    int repeated_inputs = 0;   // runs before the final one whose input an earlier run had
};

double number_after(const std::string &text, const std::string &label) {
    const std::size_t at = text.find(label);
    return at == std::string::npos ? std::nan("") : std::atof(text.c_str() + at + label.size());
}

outcome run_case(const reference_problem &p, int start, const std::string &program,
                 const std::string &form = "always_3", int iterations = 200) {
    const std::vector<double> &certified = p.numbers.at("certified");
    const std::vector<double> &from = p.numbers.at(start == 0 ? "start1" : "start2");
    std::vector<parameter> pars;
    std::string tpl = "ptf #\n";
    for (std::size_t i = 0; i < certified.size(); ++i) {
        pars.push_back({indexed('b', i + 1), "none", from[i], -1e10, 1e10});
        tpl += pars.back().name + " #" + pars.back().name + "                      #\n";
    }
    std::vector<observation> obs;
    for (std::size_t k = 0; k < p.y.size(); ++k) obs.push_back({indexed('o', k + 1), p.y[k]});
    settings s;
    s.max_iterations = iterations;
    s.phi_reduction_stop = 1e-9;
    s.relative_change_stop = 1e-9;
    s.relative_change_count = 4;
    s.derivative_form = form;
    scratch_dir d;
    d.write("case.pst", control_file(s, pars, {}, obs));
    d.write("model.tpl", tpl);
    d.write("model.ins", instruction_file(obs));
    write_model(d, p);

    outcome o;
    const auto r = d.run(program, {"case.pst"});
    o.status = r.exit_status;
    o.runs = count_of(d.read("runs.log"), "run\n");
    std::istringstream inputs(d.read("inputs.log"));
    std::set<std::string> seen;
    for (std::string in; std::getline(inputs, in) && inputs.peek() != EOF;) o.repeated_inputs += seen.insert(in).second ? 0 : 1;
    const std::string record = d.read("case.rec");
    o.starting_phi = number_after(record, "Sum of squared weighted residuals = ");
    o.final_phi = number_after(record, "Sum of squared weighted residuals (ie phi)\t\t: ");
    for (const char *mark : {"Optimization complete", "Optimisation complete", "Optimization stopped"}) {
        const std::size_t at = record.find(mark);
        if (at == std::string::npos) continue;
        o.stop = record.substr(at, record.find('\n', at) - at);
        o.stop_on_screen = contains(r.out, o.stop);
        break;
    }
    auto values = model_input_values(d);
    for (std::size_t i = 0; i < certified.size(); ++i) {
        const double error = std::fabs(values[pars[i].name] - certified[i]) / std::fabs(certified[i]);
        o.lowest_lre = std::fmin(o.lowest_lre, error > 0.0 ? -std::log10(error) : 99.0);
    }
    return o;
}

}  // namespace

// The residual sum of squares at the certified values, by an awk run of the
// model, matches the certified one (for the exact data of Lanczos1 the
// certified figure is below what eleven printed digits can reproduce).
TEST(VarnockGmlReferenceSet, DataGiveTheCertifiedResidualSumOfSquares) {
    ASSERT_EQ(problems.size(), 27u);
    for (const problem_entry &e : problems) {
        const char *name = e.name.c_str();
        const reference_problem p = read_problem(name);
        ASSERT_FALSE(p.y.empty()) << name;
        ASSERT_EQ(p.numbers.at("start2").size(), p.numbers.at("certified").size()) << name;
        scratch_dir d;
        const std::vector<double> &certified = p.numbers.at("certified");
        std::string values;
        for (std::size_t i = 0; i < certified.size(); ++i) {
            values += indexed('b', i + 1) + " " + number(certified[i]) + "\n";
        }
        d.write("model.in", values);
        write_model(d, p);
        ASSERT_EQ(d.run("/bin/sh", {"model.sh"}).exit_status, 0) << name;
        std::istringstream out(d.read("model.out"));
        double rss = 0.0, largest = 0.0, m = 0.0;
        for (double y : p.y) {
            out >> m;
            rss += (y - m) * (y - m);
            largest = std::fmax(largest, std::fabs(y));
        }
        const double rss_certified = p.numbers.at("rss").at(0);
        const double floor = static_cast<double>(p.y.size()) * std::pow(1e-10 * largest, 2);
        EXPECT_NEAR(rss, rss_certified, 1e-7 * rss_certified + floor) << name;
    }
}

// A sample of the set: an upgrade that would go uphill (BoxBOD from 2), trials
// whose model overflows (MGH17 from 1, which ends in a local minimum), a search
// that ends on steps too short to change the written digits (ENSO from 2), and
// problems that end on each kind of stop. None ends
// above its starting phi, the stop is on the screen as in the record, and no
// run repeats the input of an earlier one (the final run repeats the best).
TEST(VarnockGmlReferenceSet, SampleEndsBelowItsStartAndSaysWhy) {
    struct sample_case {
        const char *name;
        int start;
        bool solved;
        const char *stop;
    };
    const sample_case sample[] = {
        {"BoxBOD", 1, true, "Optimization complete: "},
        {"MGH17", 0, false, "Optimization "},
        {"Misra1a", 1, true, "Optimization complete: "},
        {"Rat42", 1, true, "Optimization complete: "},
        {"DanWood", 0, true, "Optimization complete: "},
        {"ENSO", 1, false, "Optimization complete: no lower phi could be found in iteration 18 at the precision"},
    };
    for (const sample_case &c : sample) {
        const outcome o = run_case(read_problem(c.name), c.start, VARNOCK_EXE);
        SCOPED_TRACE(std::string(c.name) + " from start " + std::to_string(c.start + 1));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.lowest_lre >= 4.0, c.solved) << o.lowest_lre;
        EXPECT_LT(o.final_phi, o.starting_phi);
        EXPECT_EQ(o.stop.rfind(c.stop, 0), 0u) << o.stop;
        EXPECT_TRUE(o.stop_on_screen) << o.stop;
        EXPECT_EQ(o.repeated_inputs, 0);
    }
}

// MGH10 from its second start: phi falls along a narrow curved valley, where
// each iteration's trial of lowest phi lands on the valley's floor and the next
// iterations gain a few per mille each. The search does not reach the certified
// values (b1 = 5.6096364710E-03, b2 = 6.1813463463E+03, b3 = 3.4522363462E+02)
// within its iterations (after 200 phi is about 5.9E+02); what it must do is
// go down from its start without passing below the certified least phi, and
// end on the iteration limit with status 0, saying so.
TEST(VarnockGmlReferenceSet, CurvedValleyOfMgh10IsFollowedDownhill) {
    const int iterations = testsupport::reduced_size ? 8 : 40;
    const outcome o = run_case(read_problem("MGH10"), 1, VARNOCK_EXE, "always_3", iterations);
    EXPECT_EQ(o.status, 0);
    EXPECT_LT(o.final_phi, 1e-3 * o.starting_phi);
    EXPECT_GT(o.final_phi, 8.7945855171E+01 * (1.0 - 1e-9));
    EXPECT_EQ(o.stop, "Optimization complete: Maximum number of optimization iterations completed.");
    EXPECT_TRUE(o.stop_on_screen) << o.stop;
}

// A model that gives "nan" a little away from its starting value: every trial
// of the first iteration fails, however short its step, the run says that
// the parameters never left their starting values and ends with status 1.
TEST(VarnockGmlReferenceSet, RunWhoseTrialsAllFailSaysItEndsOnItsStartValues) {
    scratch_dir d;
    settings s;
    s.lambda_limit = 3;
    write_case(d, s, {{"b1", "none", 1.0, -10.0, 10.0}}, {}, {{"o1", 2.0}},
               "b = v[\"b1\"]; if (b > 1.05 || b < 0.95) print \"nan\"; else printf \"%.15g\\n\", b");
    const auto r = d.run(VARNOCK_EXE, {"case.pst"});
    EXPECT_EQ(r.exit_status, 1) << r.out;
    const std::string stop =
        "Optimization stopped: no lower phi could be found in iteration 1\n"
        "                      (lambda raised to 4.000000E+01, the step shortened along its direction).\n"
        "                      The parameters are still at their starting values.\n";
    EXPECT_TRUE(contains(r.out, stop)) << r.out;
    EXPECT_TRUE(contains(r.out, "The model run of every lambda trial failed (3 of 3)")) << r.out;
    EXPECT_EQ(count_of(r.out, "\tModel run failed: this lambda is an unsuccessful trial.\n"), 3);
    EXPECT_EQ(model_input_values(d)["b1"], 1.0);
}

// Every problem from both starts, with a table of the outcomes (model runs,
// starting and final phi, lowest log relative error, the stop message).
// By hand: scripts/nist_whole_set.sh, which runs shards of this test side by
// side. VARNOCK_PROGRAM names the varnock to measure, VARNOCK_NIST_FORM the
// derivative form ("always_3" or "switch") and VARNOCK_NIST_SHARD "k/n" the
// cases k, k + n, ... (counted from 0) that this run takes.
TEST(VarnockGmlReferenceSet, DISABLED_WholeSet) {
    const char *other = std::getenv("VARNOCK_PROGRAM");
    const std::string program = other != nullptr ? other : VARNOCK_EXE;
    const char *form = std::getenv("VARNOCK_NIST_FORM");
    const char *shard = std::getenv("VARNOCK_NIST_SHARD");
    int k = 0, n = 1;
    if (shard != nullptr && std::sscanf(shard, "%d/%d", &k, &n) != 2) n = 1;
    int solved = 0, cases = 0, index = 0;
    for (const problem_entry &e : problems) {
        const reference_problem p = read_problem(e.name);
        for (int start = 0; start < 2; ++start) {
            if (index++ % n != k) continue;
            const outcome o = run_case(p, start, program, form != nullptr ? form : "always_3");
            ++cases;
            if (o.lowest_lre >= 4.0) ++solved;
            std::printf("%-9s %d  runs %5d  phi %.6e -> %.6e  LRE %5.1f  %s%s\n", e.name.c_str(), start + 1,
                        o.runs, o.starting_phi, o.final_phi, o.lowest_lre, o.stop.c_str(),
                        o.stop_on_screen ? "" : " (not on screen)");
            std::fflush(stdout);
            EXPECT_LE(o.final_phi, o.starting_phi) << e.name << " " << start + 1;
            EXPECT_TRUE(o.stop_on_screen) << e.name << " " << start + 1;
            EXPECT_FALSE(o.stop.empty()) << e.name << " " << start + 1;
        }
    }
    std::printf("solved %d of %d\n", solved, cases);
}
