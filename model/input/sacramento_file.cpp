// Reader of the Sacramento parameter file: the header, one card per parameter in
// any order, the clamps of out-of-range contents and rates (with warnings) and the
// start contents turned from fractions of the capacities into depths. Called by
// open_sacramento_input; with TOPO_INDEX it then computes the topographic index.
#include "model/input/sacramento_file.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <string>
#include <utility>

#include "model/core/errors.h"
#include "model/core/globals.h"
#include "model/input/input_readers.h"
#include "model/input/surface_inputs.h"
#include "model/core/line_reader.h"
#include "model/core/model_state.h"

namespace {

// Card words by card number 1..19 (0 is the header, 20 any other word).
constexpr std::array<const char *, 20> card_words = {
    "korva_sacramento", "uztwm", "uzfwm", "uzk",   "zperc", "rexp",       "lztwm",
    "lzfsm",            "lzfpm", "lzsk",  "lzpk",  "pfree", "uztwc",      "uzfwc",
    "lztwc",            "lzfsc", "lzfpc", "num_basins",     "basin",      "saved"};

// The 17 parameter cards: every card but NUM_BASINS and BASIN.
constexpr int parameter_cards = 17;

std::string lower_case(std::string word) {
    for (char &c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

std::string upper_case(std::string word) {
    for (char &c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word;
}

bool is_parameter_card(int card) { return card != sac_card_num_basins && card != sac_card_basin; }

// The record field of a parameter card.
double &parameter_field(sacramento_basin &b, int card) {
    switch (card) {
    case 1: return b.uztwm;
    case 2: return b.uzfwm;
    case 3: return b.uzk;
    case 4: return b.zperc;
    case 5: return b.rexp;
    case 6: return b.lztwm;
    case 7: return b.lzfsm;
    case 8: return b.lzfpm;
    case 9: return b.lzsk;
    case 10: return b.lzpk;
    case 11: return b.pfree;
    case 12: return b.uztwc;
    case 13: return b.uzfwc;
    case 14: return b.lztwc;
    case 15: return b.lzfsc;
    case 16: return b.lzfpc;
    default: return b.saved;
    }
}

constexpr double sacramento_capacity_limit = 10000.0;  // mm

// " name" of the file for the messages, nothing when the caller gave none.
std::string named(const std::string &file_name) {
    return file_name.empty() ? std::string() : " " + file_name;
}

void stop(const char *last_line) {
    std::fprintf(error_stream(), "%s", last_line);
    raise_printed_error();
}

// Where each card stood in the file, for the messages (0: not read).
using card_lines = std::array<int, 20>;

int card_of(const char *word) {
    for (std::size_t k = 0; k < card_words.size(); ++k)
        if (lower_case(word) == card_words[k]) return static_cast<int>(k);
    return sac_card_other;
}

// A value outside 0.0 to 1.0 becomes `high` above and `low` below, with a warning:
// contents still held as fractions (0.99, 0.01) and depletion rates (0.5, 0.05).
void clamp_to_unit(double &value, double high, double low, const char *name, const std::string &file_name,
                   const card_lines &lines) {
    if (value >= 0.0 && value <= 1.0) return;
    const double given = value;
    value = value > 1.0 ? high : low;
    std::fprintf(error_stream(),
                 "WARNING: the Sacramento parameter file%s, line %d: %s %g lies outside 0 to 1 and is taken "
                 "as %g.\n",
                 named(file_name).c_str(), lines[static_cast<std::size_t>(card_of(name))], name, given, value);
}

// The fractions and the percolation law within their physical ranges:
// PFREE 0 to 1, SAVED 0 or more, ZPERC 0 to 1000, REXP 0 to 10.
bool percolation_bounded(const sacramento_basin &b, const std::string &file_name, const card_lines &lines) {
    struct bound {
        const char *name;
        double value, low, high;
    };
    const std::array<bound, 4> bounds = {{{"PFREE", b.pfree, 0.0, 1.0},
                                          {"SAVED", b.saved, 0.0, sacramento_capacity_limit},
                                          {"ZPERC", b.zperc, 0.0, 1000.0},
                                          {"REXP", b.rexp, 0.0, 10.0}}};
    for (const bound &c : bounds) {
        if (c.value >= c.low && c.value <= c.high) continue;
        std::fprintf(error_stream(),
                     "Error in the Sacramento parameter file%s, line %d: %s is %g; it must lie within %g to %g.\n",
                     named(file_name).c_str(), lines[static_cast<std::size_t>(card_of(c.name))], c.name, c.value,
                     c.low, c.high);
        stop("Program terminated in read_sacramento_input.\n");
        return false;
    }
    return true;
}

// The accounting step divides by every capacity: each must be above 0.0, and none
// holds more than a soil column of 10 m of water.
bool capacities_bounded(const sacramento_basin &b, const std::string &file_name, const card_lines &lines) {
    const std::array<std::pair<const char *, double>, 5> capacities = {
        {{"UZTWM", b.uztwm}, {"UZFWM", b.uzfwm}, {"LZTWM", b.lztwm}, {"LZFSM", b.lzfsm},
         {"LZFPM", b.lzfpm}}};
    for (const auto &[name, value] : capacities) {
        if (value > 0.0 && value <= sacramento_capacity_limit) continue;
        std::fprintf(error_stream(),
                     "Error in the Sacramento parameter file%s, line %d: the capacity %s is %g; every "
                     "capacity must be above 0.0 and at most %g mm.\n",
                     named(file_name).c_str(), lines[static_cast<std::size_t>(card_of(name))], name, value,
                     sacramento_capacity_limit);
        stop("Program terminated in read_sacramento_input.\n");
        return false;
    }
    return true;
}

}  // namespace

int sacramento_card_lookup(std::string &line) {
    std::string word;
    if (!next_token(word, line)) return sac_card_other;
    word = lower_case(word);
    for (std::size_t k = 0; k < card_words.size(); ++k)
        if (word == card_words[k]) return static_cast<int>(k);
    return sac_card_other;
}

void read_sacramento_basin(std::FILE *file, sacramento_basin &b, int &num_basins,
                           const std::string &file_name) {
    num_basins = 1;
    std::string line, word;
    const std::string header = "korva_sacramento";
    const bool header_found = file && read_line(line, file) && next_token(word, line) &&
                              lower_case(word).compare(0, header.size(), header) == 0;
    if (!header_found) {
        std::fprintf(error_stream(), "Error: the specified Sacramento model input parameter file%s does not\n",
                     named(file_name).c_str());
        std::fprintf(error_stream(), "have the proper header: KORVA_SACRAMENTO \n");
        stop("Program terminated in read_sacramento\n");
        return;
    }

    std::array<int, 20> seen{};
    card_lines lines{};
    int parameters = 0, line_number = 1;
    while (parameters < parameter_cards) {
        if (!read_line(line, file)) {
            std::string missing;
            for (int k = 1; k < static_cast<int>(card_words.size()); ++k)
                if (is_parameter_card(k) && !seen[static_cast<std::size_t>(k)])
                    missing += " " + upper_case(card_words[static_cast<std::size_t>(k)]);
            std::fprintf(error_stream(),
                         "Error: the Sacramento parameter file%s ends without the card(s)%s: it needs all %d "
                         "parameter cards and gives %d.\n",
                         named(file_name).c_str(), missing.c_str(), parameter_cards, parameters);
            stop("Program terminated in read_sacramento_input.\n");
            return;
        }
        ++line_number;
        const std::string text = line;
        const int card = sacramento_card_lookup(line);
        if (card == sac_card_header) continue;
        if (card == sac_card_other) {
            // Blank lines and comments pass; any other word is no card of this file.
            std::string first, rest = text;
            if (!next_token(first, rest) || first[0] == '#') continue;
            std::fprintf(error_stream(),
                         "Error in the Sacramento parameter file%s, line %d: \"%s\" is not a "
                         "Sacramento card.\n",
                         named(file_name).c_str(), line_number, first.c_str());
            stop("Program terminated in read_sacramento_input.\n");
            return;
        }
        if (seen[static_cast<std::size_t>(card)]++) {
            std::fprintf(error_stream(),
                         "Error: duplicate cards read in Sacramento parameter file%s: %s is given "
                         "again on line %d.\n",
                         named(file_name).c_str(),
                         upper_case(card_words[static_cast<std::size_t>(card)]).c_str(), line_number);
            std::fprintf(error_stream(), "There should be only one card of each kind in the file.\n");
            stop("Program terminated in read_sacramento\n");
            return;
        }
        // A value that is missing or not a number would silently become 0.
        std::string token;
        next_token(token, line);
        double value = 0.0;
        int count = 0;
        const bool counted = card == sac_card_num_basins || card == sac_card_basin;
        if (counted ? !whole_token_int(token, count) : !whole_token_double(token, value)) {
            std::fprintf(error_stream(),
                         "Error in the Sacramento parameter file%s: the %s card needs a %s "
                         "value, not \"%s\".\n",
                         named(file_name).c_str(), upper_case(card_words[static_cast<std::size_t>(card)]).c_str(),
                         counted ? "whole-number" : "numeric", token.c_str());
            stop("Program terminated in read_sacramento_input.\n");
            return;
        }
        lines[static_cast<std::size_t>(card)] = line_number;
        if (card == sac_card_num_basins) num_basins = count;
        if (!is_parameter_card(card)) continue;
        parameter_field(b, card) = value;
        ++parameters;
    }
    if (!capacities_bounded(b, file_name, lines) || !percolation_bounded(b, file_name, lines)) return;

    clamp_to_unit(b.uztwc, 0.99, 0.01, "UZTWC", file_name, lines);
    clamp_to_unit(b.uzfwc, 0.99, 0.01, "UZFWC", file_name, lines);
    clamp_to_unit(b.lztwc, 0.99, 0.01, "LZTWC", file_name, lines);
    clamp_to_unit(b.lzfsc, 0.99, 0.01, "LZFSC", file_name, lines);
    clamp_to_unit(b.lzfpc, 0.99, 0.01, "LZFPC", file_name, lines);
    b.uztwc *= b.uztwm;
    b.uzfwc *= b.uzfwm;
    b.lztwc *= b.lztwm;
    b.lzfsc *= b.lzfsm;
    b.lzfpc *= b.lzfpm;

    clamp_to_unit(b.uzk, 0.5, 0.05, "UZK", file_name, lines);
    clamp_to_unit(b.lzsk, 0.5, 0.05, "LZSK", file_name, lines);
    clamp_to_unit(b.lzpk, 0.5, 0.05, "LZPK", file_name, lines);

    if (b.saved > b.lzfpc) {
        std::fprintf(error_stream(),
                     "WARNING: the Sacramento parameter file%s, line %d: SAVED %g mm exceeds the initial lower-zone "
                     "primary free water (LZFPC x LZFPM = %g mm) and is taken as that.\n",
                     named(file_name).c_str(), lines[static_cast<std::size_t>(sac_card_saved)], b.saved, b.lzfpc);
        b.saved = b.lzfpc;
    }
    b.pbase = b.lzpk * b.lzfpm + b.lzsk * b.lzfsm;
}

void read_sacramento_input(std::FILE *file, const std::string &file_name, model_state &s) {
    int num_basins = 1;
    read_sacramento_basin(file, s.sac_basin, num_basins, file_name);
    if (error_record.fatal) return;
    if (num_basins > 1)
        std::fprintf(error_stream(),
                     "WARNING: the Sacramento parameter file gives NUM_BASINS %d; one basin is "
                     "simulated and every cell belongs to basin 1.\n",
                     num_basins);
    if (!s.topo_index_on) return;
    // The cell-array step allocates the index array; without it there is nothing
    // to fill.
    if (s.topo_index.empty() || s.topo_index.last() != static_cast<std::size_t>(s.cell_count)) {
        print_allocation_failure("topo_index");
        raise_printed_error();
        return;
    }
    topodex(s.elevation, s.cell_number_grid, s.topo_index, s.grid_rows, s.grid_cols, s.cell_size);
}

void allocate_sacramento_cell_arrays(model_state &s) {
    if (s.sacramento_on && s.topo_index_on) alloc_1d_double(s.topo_index, s.cell_count);
}
