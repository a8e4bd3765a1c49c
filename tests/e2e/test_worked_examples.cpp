// Runs the worked examples of examples/ through their own run.sh with the programs
// of this build, and checks each result against a hand balance or the values the
// synthetic observations were made from, and every figure its README quotes
// (parsed from the README) against the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/project_text.h"
#include "e2e/valley_example.h"
#include "support/run_program.h"

namespace {

namespace fs = std::filesystem;
using valley::summary_value;

struct example_run {
    testsupport::scratch_dir d;
    testsupport::program_result r;
    fs::path work;
    std::string read(const std::string &name) const { return testsupport::read_file(work / name); }
};

// Runs examples/<name>/run.sh into a folder of a scratch directory.
void run_example(example_run &e, const std::string &name) {
    const fs::path script = valley::example_dir().parent_path() / name / "run.sh";
    e.work = e.d.path() / "run";
    e.r = e.d.run("/bin/sh", {script.string(), fs::path(KORVA_EXE).parent_path().string(),
                              e.work.string()});
}

// A figure a README quotes: the first group of `pattern` in the README (its lines
// joined by single blanks) is the run's `value` to the digits quoted, or, with a
// `text`, that text (a quoted clock time h:mm may stand for h:mm:ss).
struct readme_figure {
    readme_figure(std::string p, double v) : pattern(std::move(p)), value(v) {}
    readme_figure(std::string p, double, std::string t) : pattern(std::move(p)), text(std::move(t)) {}
    std::string pattern;
    double value = NAN;
    std::string text;
};

void expect_readme_figures(const std::string &name, const std::vector<readme_figure> &figures) {
    const fs::path readme = valley::example_dir().parent_path() / name / "README.md";
    const std::string page = std::regex_replace(testsupport::read_file(readme), std::regex("\\s+"), " ");
    for (const readme_figure &f : figures) {
        std::smatch m;
        if (!std::regex_search(page, m, std::regex(f.pattern))) {
            ADD_FAILURE() << name << "/README.md no longer says " << f.pattern;
            continue;
        }
        const std::string quoted = m[1];
        if (!f.text.empty()) {
            EXPECT_TRUE(quoted == f.text || f.text.rfind(quoted + ":", 0) == 0)
                << name << "/README.md quotes " << quoted << " where the run gives " << f.text;
            continue;
        }
        const std::size_t dot = quoted.find('.');
        const int decimals = dot == std::string::npos ? 0 : static_cast<int>(quoted.size() - dot - 1);
        EXPECT_NEAR(std::strtod(quoted.c_str(), nullptr), f.value, 0.5000001 * std::pow(10.0, -decimals))
            << name << "/README.md quotes " << quoted << " where the run gives " << f.value << " (" << f.pattern << ")";
    }
}

// The summary value after `label` (the first one), and the clock time of the peak.
double after(const std::string &text, const std::string &label) { return project_text::value_after(text, label); }
std::string peak_clock(const std::string &sum) {
    const std::size_t at = sum.find("date/time of peak discharge:");
    std::istringstream line(sum.substr(at == std::string::npos ? sum.size() : at + 28));
    std::string date, clock;
    line >> date >> clock;
    return clock;
}
// The first match of `pattern` in `text` (its whole match), empty when none.
std::string first_match(const std::string &text, const std::string &pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m.str(0) : std::string();
}

TEST(WorkedExamples, LongTermRichardsRunsToTheEndOfItsWeatherAndBalances) {
    example_run e;
    run_example(e, "longterm_richards");
    ASSERT_EQ(e.r.exit_status, 0) << e.r.out << e.r.err;
    EXPECT_NE(e.r.out.find("End of hmet_QAR file encountered after 72 lines"), std::string::npos);
    const std::string sum = e.read("longterm_richards.sum");
    // 20, 60, 30 and 5 mm/h for half an hour each over five cells of 10^4 m2.
    EXPECT_NEAR(summary_value(sum, "volume of total rainfall:"), 2875.0, 0.05);
    EXPECT_GT(summary_value(sum, "volume of discharge:"), 100.0);
    EXPECT_NEAR(summary_value(sum, "mass conservation error:"), 0.0, 1e-3);
    const std::string otl = e.read("longterm_richards.otl");
    std::string first_flow;
    for (const std::string &l : testsupport::split_lines(otl)) {
        double year = 0, q = 0;
        if (std::sscanf(l.c_str(), "%lf %lf", &year, &q) == 2 && q > 0.0) {
            first_flow = l.substr(l.find_first_not_of(' '), l.find_first_not_of(' ') + 16).substr(0, 13);
            break;
        }
    }
    int et_hours = 0;
    for (const std::string &l : testsupport::split_lines(e.read("evap_out"))) {
        double somo = 0, pet = 0, aet = 0;
        char date[32], clock[16];
        if (std::sscanf(l.c_str(), "%31s %15s %lf %lf %lf", date, clock, &somo, &pet, &aet) == 5 && aet > 0.0) ++et_hours;
    }
    expect_readme_figures("longterm_richards",
                          {{R"x(says "(End of hmet_QAR file encountered after \d+ lines)")x", NAN, first_match(e.r.out, R"(End of hmet_QAR file encountered after \d+ lines)")},
                           {R"x(runoff shows from (\S+) on)x", NAN, first_flow},
                           {R"x(run gave: (\S+) m3 of rain)x", after(sum, "volume of total rainfall:")},
                           {R"x(5 ha\), (\S+) m3 infiltrated)x", after(sum, "volume of infiltrated water:")},
                           {R"x((\S+) m3 discharged)x", after(sum, "volume of discharge:")},
                           {R"x((\S+) m3 left on the surface)x", after(sum, "volume remaining on surface:")},
                           {R"x(conservation error of (\S+) percent)x", after(sum, "mass conservation error:")},
                           {R"x(peak of (\S+) m3/s)x", after(sum, "Event peak discharge (cubic meters per second):")},
                           {R"x(stood at (\d+:\d+) on)x", NAN, peak_clock(sum)},
                           {R"x(Richards balance error was (\S+) percent)x", after(sum, "Richard equation mass balance error")},
                           {R"x(evapotranspiration in (\d+) of the 72 hours)x", double(et_hours)},
                           {R"x(root zone went from (\S+) percent)x", after(sum, "initial basin-averaged soil water content:")},
                           {R"x(to (\S+) percent at its end)x", after(sum, "final basin-averaged soil water content:")}});
}

TEST(WorkedExamples, LongTermRunsAsItsReadmeSays) {
    example_run e;
    run_example(e, "longterm");
    ASSERT_EQ(e.r.exit_status, 0) << e.r.out << e.r.err;
    const std::string sum = e.read("longterm.sum"), otl = e.read("longterm.otl"), log = e.read("korva.log");
    const std::size_t storm = otl.find("2021.53036530");
    expect_readme_figures("longterm",
                          {{R"x(says "(End of hmet_QAR file encountered after \d+ lines)")x", NAN, first_match(log, R"(End of hmet_QAR file encountered after \d+ lines)")},
                           {R"x(storm's first line, (\S+), is day)x", NAN, storm == std::string::npos ? "absent" : otl.substr(storm, 13)},
                           {R"x(summary of the storm: (\d+) time steps with rain)x", after(sum, "number of timesteps with rain:")},
                           {R"x(rain beginning (\d+) minutes)x", after(sum, "elapsed time when rain began:")},
                           {R"x(run gave: (\S+) m3 of rain)x", after(sum, "volume of total rainfall:")},
                           {R"x(5 ha\), (\S+) m3 infiltrated)x", after(sum, "volume of infiltrated water:")},
                           {R"x((\S+) m3 discharged)x", after(sum, "volume of discharge:")},
                           {R"x(peak of (\S+) m3/s)x", after(sum, "Event peak discharge (cubic meters per second):")},
                           {R"x(m3/s at (\d+:\d+) \(the one)x", NAN, peak_clock(sum)},
                           {R"x((\S+) m3 of direct evaporation)x", after(sum, "volume of direct evaporation:")},
                           {R"x(conservation error of (\S+) percent)x", after(sum, "mass conservation error:")},
                           {R"x(root zone went from (\S+) percent)x", after(sum, "initial basin-averaged soil water content:")},
                           {R"x(to (\S+) percent at the end of its event)x", after(sum, "final basin-averaged soil water content:")}});
}

TEST(WorkedExamples, AquiferWellPumpsItsRateAndTheAquiferBalances) {
    example_run e;
    run_example(e, "aquifer_well");
    ASSERT_EQ(e.r.exit_status, 0) << e.r.out << e.r.err;
    const std::string sum = e.read("aquifer_well.sum");
    // 81 cells of 400 m2, 12.22 m of mean saturated thickness at porosity 0.3.
    const double start = summary_value(sum, "Volume in groundwater at start =");
    EXPECT_NEAR(start, 118800.0, 0.01);
    // 0.005 m3/s for twelve hours.
    const double pumped = summary_value(sum, "Pumping volume =");
    EXPECT_NEAR(pumped, 216.0, 0.01);
    EXPECT_NEAR(summary_value(sum, "Volume in groundwater at end ="),
                start + summary_value(sum, "Total inputs =") - pumped, 0.02);
    EXPECT_NEAR(summary_value(sum, "volume of total rainfall:"), 972.0, 0.05);
    // The well's cell is drawn down further than the cell 60 m east of it.
    const auto levels = testsupport::split_lines(e.read("well_levels.txt"));
    ASSERT_EQ(levels.size(), 73u);
    double t = 0, well = 0, east = 0, well0 = 0, east0 = 0;
    std::istringstream(levels.front()) >> t >> well0 >> east0;
    std::istringstream(levels.back()) >> t >> well >> east;
    EXPECT_EQ(t, 720.0);
    EXPECT_GT(well0 - well, 0.3);
    EXPECT_GT(well0 - well, 10.0 * (east0 - east));
    expect_readme_figures("aquifer_well",
                          {{R"x(well's cell fell from (\S+) m)x", well0}, {R"x(well's cell fell from \S+ m to (\S+) m)x", well},
                           {R"x(east from (\S+) m)x", east0}, {R"x(east from \S+ m to (\S+) m)x", east},
                           {R"x(volume in groundwater at start (\S+) m3)x", start}, {R"x(pumping volume (\S+) m3)x", pumped},
                           {R"x(total inputs (\S+) m3)x", summary_value(sum, "Total inputs =")},
                           {R"x(volume at the end (\S+) m3)x", summary_value(sum, "Volume in groundwater at end =")},
                           {R"x(The event summary: (\S+) m3 of rain)x", after(sum, "volume of total rainfall:")},
                           {R"x((\S+) m3 infiltrated)x", after(sum, "volume of infiltrated water:")},
                           {R"x((\S+) m3 discharged)x", after(sum, "volume of discharge:")},
                           {R"x(the peak at (\d+:\d+:\d+))x", NAN, peak_clock(sum)}});
}

TEST(WorkedExamples, OutletRunsAsItsReadmeSays) {
    example_run outlet;
    run_example(outlet, "outlet");
    ASSERT_EQ(outlet.r.exit_status, 0) << outlet.r.out << outlet.r.err;
    const std::string flows = outlet.read("sim_flows_ssf.txt");
    EXPECT_EQ(std::count(flows.begin(), flows.end(), '\n'), 97);
    EXPECT_EQ(flows.rfind("sim_flows   1982-05-14     00:00           0.50800600\n", 0), 0u);
    // The peak of 25.4 m3/s at 420 minutes goes with the 29th date, 07:00.
    EXPECT_NE(flows.find("sim_flows   1982-05-14     07:00          25.40000000\n"), std::string::npos) << flows;
    const std::vector<std::string> lines = testsupport::split_lines(flows);
    ASSERT_GE(lines.size(), 3u);
    expect_readme_figures("outlet", {{R"x((sim_flows 1982-05-14 00:00 \S+))x", NAN, std::regex_replace(lines[0], std::regex(" +"), " ")},
                                     {R"x((sim_flows 1982-05-14 00:15 \S+))x", NAN, std::regex_replace(lines[1], std::regex(" +"), " ")},
                                     {R"x((sim_flows 1982-05-14 00:30 \S+))x", NAN, std::regex_replace(lines[2], std::regex(" +"), " ")}});
}

TEST(WorkedExamples, CalibrationRecoversManningNAndKs) {
    example_run e;
    run_example(e, "calibration");
    ASSERT_EQ(e.r.exit_status, 0) << e.r.out << e.r.err;
    // The observations were made with n = 0.05 and Ks = 0.4 cm/h.
    double n = 0, ks = 0;
    std::istringstream(e.read("plane.par")) >> n >> ks;
    EXPECT_NEAR(n, 0.05, 0.0005);
    EXPECT_NEAR(ks, 0.4, 0.004);
    std::istringstream best(e.read("best.out"));
    std::string heading;
    std::getline(best, heading);
    std::getline(best, heading);
    EXPECT_EQ(heading, "parameters: [N] [KS]");
    best >> n >> ks;
    EXPECT_NEAR(n, 0.05, 0.0035);
    EXPECT_NEAR(ks, 0.4, 0.02);

    // The observations are the model's own results at n 0.05 and Ks 0.4 cm/h: the flows
    // main pairs with the dates, and the event's peak (the largest line of the
    // six-decimal hydrograph) and volume.
    const auto from_template = [&](const char *tpl, const char *tag, const char *value) {
        std::string text = e.read(tpl);
        text = project_text::with(text.substr(text.find('\n') + 1), tag, value);
        std::ofstream(e.work / fs::path(tpl).stem()) << text;
    };
    from_template("plane.prj.tpl", "#n       #", "0.05");
    from_template("soil.cmt.tpl", "#ks      #", "0.4");
    const std::string path = fs::path(KORVA_EXE).parent_path().string();
    ASSERT_EQ(e.d.run("/bin/sh", {"-c", "cd run && PATH=" + path + ":$PATH sh model.sh"}).exit_status, 0);
    const std::vector<std::string> sim = testsupport::split_lines(e.read("sim_flows_ssf.txt"));
    std::vector<readme_figure> figures;
    std::istringstream pst(e.read("plane.pst"));
    for (std::string line; std::getline(pst, line);) {
        std::string name, value;
        std::istringstream(line) >> name >> value;
        const std::size_t k = name.size() == 3 && name[0] == 'q' ? std::stoul(name.substr(1)) / 5 : 0;
        if (k < 2 || k >= sim.size()) continue;
        std::string word;
        std::istringstream words(sim[k]);
        for (int w = 0; w < 4; ++w) words >> word;
        EXPECT_NEAR(std::stod(value), std::stod(word), 5.1e-7) << name << ": plane.pst is not the model's own result";
    }
    const std::string sce_prj = project_text::with(e.read("plane_sce.prj"), "[N]", "0.05");
    const std::string sce_cmt = project_text::with(e.read("soil_sce.cmt"), "[KS]", "0.4");
    std::ofstream(e.work / "plane_sce.prj") << sce_prj;
    std::ofstream(e.work / "soil_sce.cmt") << sce_cmt;
    ASSERT_EQ(e.d.run("/bin/sh", {"-c", "cd run && " + path + "/korva plane_sce.prj > /dev/null"}).exit_status, 0);
    double peak = 0.0;
    for (const valley::point &p : valley::hydrograph(e.read("plane_sig.otl"))) peak = std::max(peak, p.discharge);
    const double volume = after(e.read("plane.sum"), "Total discharge:");
    std::istringstream obs(e.read("peak_volume.obs"));
    double events = 0, obs_peak = 0, weight = 0, obs_volume = 0;
    obs >> events >> obs_peak >> weight >> obs_volume;
    std::string sce_runs = first_match(e.read("best.out"), "\\d+ runs");
    std::istringstream varnock_par(e.read("plane.par")), best_out(e.read("best.out"));
    std::string par_n, par_ks, best_n, best_ks, skip;
    varnock_par >> par_n >> par_ks;
    std::getline(best_out, skip), std::getline(best_out, skip);
    best_out >> best_n >> best_ks;
    expect_readme_figures("calibration",
                          {{R"x(observed peak \((\S+) m3/s\))x", peak}, {R"x(observed peak \((\S+) m3/s\))x", obs_peak},
                           {R"x(and volume \((\S+) m3\))x", volume}, {R"x(and volume \((\S+) m3\))x", obs_volume},
                           {R"x(finished after (\d+) model calls)x", NAN, first_match(first_match(e.read("varnock.log"), "Total Model Calls:\\s*\\d+"), "\\d+")},
                           {R"x(model calls with "([^"]+)")x", NAN, first_match(e.read("varnock.log"), "Optimization complete: [^\\n]*")},
                           {R"x(`plane.par` holds n = (\S+) and)x", NAN, par_n},
                           {R"x(and ks = (\S+)\. The run record)x", NAN, par_ks},
                           {R"x(converged after (\d+ runs))x", NAN, sce_runs},
                           {R"x(`best.out` holds n = (\S+) and)x", NAN, best_n},
                           {R"x(and Ks = (\S+) \(within)x", NAN, best_ks}});
}

}  // namespace
