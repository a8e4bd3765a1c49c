// Services of the constituent transport that the time loop, the event start and
// end and the other processes call: the constituent pieces of a turn, the
// overland transport, the rain-borne and stream-exchange masses and the closing
// balances. The arrays these routines work on live in the run state.
#pragma once

struct model_state;

// Time-step pieces of the constituents (pieces 14, 15, 20 and 21 of a turn).
void step_overland_constituent_sources(model_state &state);
void step_overland_constituent_pools(model_state &state);
void step_channel_constituents(model_state &state);
void route_channel_constituents(model_state &state);
// Final overland masses and the overland mass balance error of every constituent.
void finish_constituent_balances(model_state &state);
// Final channel and lake masses and their balance error of every constituent, and
// the run's final global mass (model/constituents/lake_constituents.cpp).
void finish_channel_constituent_balances(model_state &state);

// Overland transport of every constituent together (the sediment-bound scheme)
// for dt seconds; the mass that left through the outlet (model/constituents).
double overland_constituent_transport(model_state &state, double dt);
// The rain-borne mass of every constituent when a rain event is in progress and
// the rain-borne slot is due; moves the slot to the next rain time.
void add_rainborne_constituent_mass(model_state &state);
// The mass that the water each stream cell gave to its channel nodes since the
// last exchange carries (cell concentration, or the node's for water coming
// back), when the exchange slot is due; moves the slot to the next rain time and
// clears the exchanged volumes unless `keep_volumes`. True when it acted.
bool add_stream_exchange_mass(model_state &state, bool keep_volumes);
void clear_stream_exchange_volumes(model_state &state);
// The mass of the water the stream cells gave to the nodes since the last channel
// constituent routing: into the nodes' lateral mass for this routing and into the
// cells' lateral accumulators for their next transport.
void channel_exchange_mass(model_state &state);
// Clears the per-cell accumulators that the sediment-bound transport consumed:
// rain and lateral masses and the infiltrated volumes.
void clear_overland_constituent_accumulators(model_state &state);
// Ends an overland constituent step: books the step totals of every constituent,
// / 1000, into the overland, event and run totals and clears them, flips the
// sweep order and copies each cell's depth into its previous depth.
void close_overland_constituent_step(model_state &state);
