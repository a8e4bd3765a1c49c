// Contaminant blocks of the summary file: the lines of the mass accounts of one
// contaminant (model/constituents/constituent_accounts.h), which the event
// summary and the end-of-run report print alike,
// and the constituent half of the event summary (write_transport_event_summary,
// declared in model/output/event_summary.h), which finish_event reaches at each event end.
#pragma once

#include <cstdio>
#include <string>

#include "model/constituents/constituent_accounts.h"

struct model_state;

// "<label>%14.<decimals>lf percent \n", or with a near-zero input
// "<label>%14.6lf kg \n" with the mass left unexplained; then `tail`.
void write_balance_error(std::FILE *f, const char *label, int decimals, const mass_balance &b,
                         const char *tail);

// One mass line: the label padded to 30 columns, then "%14.2lf".
void write_mass_line(std::FILE *f, const char *label, double value);
// The overland mass lines of an account, then its
// "Contam mass balance error     %14.2lf percent \n" (write_balance_error).
void write_overland_mass_lines(std::FILE *f, const overland_mass_account &account);

// The global lines of contaminant k after its "Contaminant Transport Global
// Summary" heading: initial and final mass (snow, land pool and masses on their
// way into the channels included), every flow in from outside the model and out
// of it, and the error over the total input.
void write_global_mass_lines(std::FILE *f, model_state &state, int k);
// The eight channel mass lines of an account.
void write_channel_mass_lines(std::FILE *f, const channel_mass_account &account);
// With lakes carrying contaminant k: "Lake Contaminant Transport Summary for
// Constituent %5ld \n", the nine lake mass lines of the account and each lake's
// final mass and concentration; nothing without lakes.
void write_lake_mass_lines(std::FILE *f, const model_state &state, int k,
                           const channel_mass_account &account);

// "Channel contam mass balance error" of the run's account of contaminant k.
void write_channel_balance_error(std::FILE *f, const model_state &state, int k);

// The outlet series of every contaminant: contaminant k's output file is the one
// its CONTAMINANT_TRANSPORT row names (none for an empty name), the first
// contaminant's the contaminant output file (its row's name, else "con_output"),
// which the channel set-up may have opened already. A file that cannot be opened
// stops the run.
void open_contaminant_series(model_state &state);
// One line per contaminant file at a hydrograph step: the time (as the outlet
// hydrograph gives it), the concentration at the outlet (g/m3) and the mass that
// has left through the outlet since the run began (kg).
void write_contaminant_series(model_state &state);
