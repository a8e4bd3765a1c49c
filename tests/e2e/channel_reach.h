// Shared by the channel structure, lake and seepage runs: a 6 x 3 grid of 100 m
// cells whose middle column holds two trapezoidal links of three 100 m nodes
// (bottom 4 m, side slope 1, n 0.035, beds 11.0 to 8.5 m), joined by a structure
// link, or by a lake link on the cells (4,1) and (4,3) (ground 11.0 m) and (3,1)
// (11.5 m) with the structure link below it. "inflow" (inflow.ts) runs 0 -> 5 m3/s
// over 30 min, 5 m3/s for 60 min and back to 0 over 30 min: 27000 m3; "release"
// is 2 m3/s throughout; "sink" -1 m3/s from minute 41 on; "small" 0 -> 1 m3/s over
// 30 min, 1 m3/s to minute 180, back to 0 at 210.
#pragma once

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "project_text.h"
#include "support/run_program.h"

namespace channel_reach {

struct parts {
    std::string upper;      // cards of link 1 at its node 1 (POINTSOURCE inflow, ...)
    std::string lake;       // the lake link's cards after NODE 1 / ELEV; empty: no lake
    std::string structure;  // the structure link's cards
    std::string lower = "";  // cards of the last link at its node 2
    std::string section = "TRAPEZOID\nMANNINGS_N 0.035\n";
    std::string xsec = "XSEC\nBOTTOM_WIDTH 4.0\nBANKFULL_DEPTH 3.0\nSIDE_SLOPE 1.0\n";
};

inline const std::string weir = "NUMSTRUCTS 1\nSTRUCTTYPE WEIR\nCREST_LENGTH 4.0\nCREST_LOW_ELEV 10.5\n"
                                "DISCHARGE_COEFF_FORWARD 0.9\nDISCHARGE_COEFF_REVERSE 0.9\n";
inline const std::string low_weir = "NUMSTRUCTS 1\nSTRUCTTYPE WEIR\nCREST_LENGTH 4.0\nCREST_LOW_ELEV 10.2\n"
                                    "DISCHARGE_COEFF_FORWARD 0.9\nDISCHARGE_COEFF_REVERSE 0.9\n";
// INITWSE 11.2 m over (4,1) and (4,3): 2 x 0.2 m x 10000 m2 = 4000 m3.
inline const std::string lake_of_4000 = "MINWSE 9.5\nINITWSE 11.2\nMAXWSE 13\nNUMPTS 3\n4 1 4 3 3 1\n";

inline std::string link(int number, const std::string &cards, const std::string &second, const parts &p,
                        const double (&beds)[4]) {
    std::ostringstream o;
    o << "LINK " << number << "\nDX 100.0\nNODES 4\n" << p.section;
    for (int n = 1; n <= 4; ++n)
        o << "NODE " << n << "\nELEV " << beds[n - 1] << "\n" << (n == 1 ? p.xsec + cards : n == 2 ? second : "");
    return o.str();
}

inline std::string channel_file(const parts &p) {
    const bool lake = !p.lake.empty();
    const int links = lake ? 4 : 3;
    std::ostringstream o;
    o << "KORVA_CHAN\nALPHA 1.0\nBETA 1.0\nTHETA 1.0\nLINKS " << links << "\nMAXNODES 4\n";
    for (int l = 1; l <= links; ++l)
        o << "CONNECT " << l << ' ' << (l < links ? l + 1 : 0) << (l > 1 ? " 1 " + std::to_string(l - 1) : " 0") << "\n";
    const double upper[4] = {11.25, 10.75, 10.25, 9.75}, lower[4] = {9.75, 9.25, 8.75, 8.25};
    o << link(1, p.upper, "", p, upper);
    if (lake) o << "LINK 2\nLAKE\nNODES 1\nNODE 1\nELEV 9.5\n" << p.lake;
    o << "LINK " << links - 1 << "\nSTRUCTURE\n" << p.structure << link(links, "", p.lower, p, lower);
    return o.str();
}

// The grids, inflow.ts and chan.chn; the project's cards for `step` seconds and
// `minutes`, with `extra` at the end; hydrograph and LAKE_OUTPUT lines every
// `hyd_freq` minutes.
// The routing's sub-steps keep a Courant number of 0.05: at the default 0.2 the
// front of a wave into a dry link runs about 10 s behind the converged one (6 % of
// the peak on its line at any step above 7 s), which would hide what the runs
// compare here.
inline std::string write(const testsupport::scratch_dir &d, const parts &p, double step, int minutes,
                         const std::string &extra = "", double hyd_freq = 1.0) {
    const auto map = [](auto f) { return project_text::grid_of(6, 3, 100.0, f); };
    d.write("mask.asc", map([](int, int) { return std::string("1"); }));
    d.write("elev.asc", map([](int r, int c) { return project_text::number(12.5 - 0.5 * r + 0.5 * (c != 2)); }));
    const int last = p.lake.empty() ? 3 : 4;
    d.write("links.asc", map([last](int r, int c) { return std::to_string(c != 2 ? 0 : r <= 3 ? 1 : last); }));
    d.write("nodes.asc", map([](int r, int c) { return std::to_string(c != 2 ? 0 : (r - 1) % 3 + 1); }));
    d.write("inflow.ts", "KORVA_TS\ninflow\nABSOLUTE\n2021 7 12 14 00 0.0\n2021 7 12 14 30 5.0\n"
                         "2021 7 12 15 30 5.0\n2021 7 12 16 0 0.0\n2025 1 1 0 0 0.0\nEND_TS\n"
                         "KORVA_TS\nrelease\nABSOLUTE\n2021 7 12 14 00 2.0\n2025 1 1 0 0 2.0\nEND_TS\n"
                         "KORVA_TS\nsink\nABSOLUTE\n2021 7 12 14 00 0.0\n2021 7 12 14 40 0.0\n2021 7 12 14 41 -1.0\n"
                         "2025 1 1 0 0 -1.0\nEND_TS\n"
                         "KORVA_TS\nsmall\nABSOLUTE\n2021 7 12 14 00 0.0\n2021 7 12 14 30 1.0\n2021 7 12 17 0 1.0\n"
                         "2021 7 12 17 30 0.0\n2025 1 1 0 0 0.0\nEND_TS\n");
    d.write("chan.chn", channel_file(p));
    const std::string prj =
        "KORVAPROJECT\nWATERSHED_MASK mask.asc\nELEVATION elev.asc\nMANNING_N 0.05\nSUMMARY run.sum\n"
        "OUTLET_HYDRO run.otl\nROWS 6\nCOLS 3\nGRIDSIZE 100\nTOT_TIME " + std::to_string(minutes) +
        "\nSTART_DATE 2021 7 12\nSTART_TIME 14 0\nTIMESTEP " + project_text::number(step) +
        "\nHYD_FREQ " + project_text::number(hyd_freq) + "\nMAP_FREQ 100000\nOUTROW 6\nOUTCOL 2\nOUTSLOPE 0.005\nOVERTYPE explicit\nQUIET\n"
        "PRECIP_UNIF\nRAIN_INTENSITY 0.0001\nRAIN_DURATION 1\nTIME_SERIES_FILE inflow.ts\nCHAN_EXPLIC\n"
        "LINKS links.asc\nNODES nodes.asc\nCHANNEL_INPUT chan.chn\nLAKE_OUTPUT run.lak\nMAX_COURANT_NUMBER 0.05\n" + extra;
    d.write("run.prj", prj);
    return prj;
}

// Lines "time value..." of a series file: column `col` (1 = the first after the time).
inline std::vector<std::pair<double, double>> series(const std::string &text, int col = 1) {
    std::vector<std::pair<double, double>> out;
    for (const std::string &line : testsupport::split_lines(text)) {
        std::istringstream in(line);
        std::vector<double> v;
        for (double x; in >> x;) v.push_back(x);
        if (static_cast<int>(v.size()) > col) out.emplace_back(v[0], v[static_cast<std::size_t>(col)]);
    }
    return out;
}

// The value of a series at time t, linearly between its lines.
inline double at(const std::vector<std::pair<double, double>> &s, double t) {
    if (s.empty()) return NAN;
    if (t <= s.front().first) return s.front().second;
    for (std::size_t k = 1; k < s.size(); ++k)
        if (t <= s[k].first)
            return s[k - 1].second + (s[k].second - s[k - 1].second) * (t - s[k - 1].first) / (s[k].first - s[k - 1].first);
    return s.back().second;
}

// The largest departure of the lines of run a from run b (read at the same times),
// as a share of b's peak.
inline double departure(const std::vector<std::pair<double, double>> &a,
                        const std::vector<std::pair<double, double>> &b) {
    double worst = 0.0, peak = 0.0;
    for (const auto &[t, v] : b) peak = std::max(peak, std::fabs(v));
    for (const auto &[t, v] : a) worst = std::max(worst, std::fabs(at(b, t) - v));
    return peak > 0.0 ? worst / peak : worst;
}

// The depths of the routed nodes in block `minute` of a CHAN_DEPTH file, link by
// link (a line per link: the node count, then a flag and a depth per node).
inline std::vector<double> depths_at(const std::string &text, int minute) {
    std::vector<double> out;
    bool in = false;
    for (const std::string &line : testsupport::split_lines(text)) {
        if (line.rfind("TS", 0) == 0) {
            if (in) break;
            in = std::stoi(line.substr(2)) == minute;
            continue;
        }
        std::istringstream words(line);
        int count = 0;
        if (!in || !(words >> count)) continue;
        for (double flag, y; count-- > 0 && words >> flag >> y;) out.push_back(y);
    }
    return out;
}

// Water in less water out over the global block's lines (stores at the start and
// flows in, less stores at the end and flows out); 0 for a closed balance.
inline double unbalanced(const std::string &summary) {
    static const char *const terms[] = {
        "+Initial surface volume:", "+Initial channel volume:", "+Initial perennial lake volume:",
        "+Initial groundwater volume:", "+Initial soil water volume:", "+Total precipitation:",
        "+Channel point sources:", "+Seepage from the water table:", "+Water added by lifting channel areas:",
        "+Groundwater across bounds:", "-Final surface volume:", "-Final channel volume:",
        "-Final perennial lake volume:", "-Final groundwater volume:", "-Final soil water volume:",
        "-Total discharge:", "-Total evaporation:", "-Lake evaporation:", "-Seepage to the water table:",
        "-Deep recharge:"};
    const std::size_t from = summary.find("GLOBAL MASS BALANCE");
    if (from == std::string::npos) return NAN;
    const std::string block = summary.substr(from);
    double sum = 0.0;
    for (const char *t : terms) {
        const double v = project_text::value_after(block, t + 1);
        if (!std::isnan(v)) sum += t[0] == '+' ? v : -v;
    }
    return sum;
}

}  // namespace channel_reach
