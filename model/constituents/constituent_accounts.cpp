// The mass accounts of every constituent, from its ledger, its run and event
// totals and the masses its stores hold: read by the summary writers at each
// event end and at the end of the run, and by the constituent pieces' balances.
#include "model/constituents/constituent_accounts.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "model/constituents/constituent_transport.h"
#include "model/constituents/lake_constituents.h"
#include "model/core/errors.h"
#include "model/core/mass_ledger.h"
#include "model/core/model_state.h"
#include "model/input/input_services.h"

namespace constituent_accounts {

// Constituents whose rows and totals exist.
int summary_count(const model_state &s) {
    const int held = static_cast<int>(s.event_ov_mass_init.count());
    return s.constituent_count < held ? s.constituent_count : held;
}

// Sum of the cells of row k of a transport table, / 1000.
double table_mass(const model_state &s, int table, int k) {
    const double_table &t = s.transport_tables[at(table)];
    const double *row = table_value(k, t);
    if (!row) return 0.0;
    const int cells = s.cell_count < t.columns() ? s.cell_count : t.columns();
    double sum = 0.0;
    for (int i = 1; i <= cells; ++i) sum += row[i];
    return sum / 1000.0;
}

bool channels_carry(const model_state &s, int k) {
    const array_3d<double> &m = s.chan.chan_node_mass;
    return s.chan_con_trans && s.channels.link_count > 0 && !m.empty() && at(k) <= m.extent1();
}

bool lakes_carry(const model_state &s, int k) {
    const array_2d<double> &m = s.chan.lake_mass, &c = s.chan.lake_conc;
    return s.chan_con_trans && s.channels.lake_count > 0 && !m.empty() && !c.empty() &&
           at(k) <= m.rows() && at(k) <= c.rows() && at(s.channels.lake_count) <= m.cols() &&
           at(s.channels.lake_count) <= c.cols();
}

// Masses of constituent k now in the routed channel nodes and in the lakes (/ 1000).
double channel_mass(const model_state &s, int k) {
    return channels_carry(s, k) ? channel_constituent_mass(s, k) / 1000.0 : 0.0;
}

double lake_mass(const model_state &s, int k) {
    return lakes_carry(s, k) ? lake_constituent_mass(s, k) / 1000.0 : 0.0;
}

template <class T>
T element_or_zero(const std::vector<T> &v, int k) {
    return k >= 0 && at(k) < v.size() ? v[at(k)] : T{};
}

}  // namespace constituent_accounts

using namespace constituent_accounts;

mass_balance overland_mass_account::balance() const {
    mass_balance b;
    for (double m : {initial, precipitation, from_snow, point, exfiltrated, taken_up, from_lakes, from_pipes})
        b.in(m);
    for (double m : {out, to_channels, to_lakes, decayed, infiltrated, final_mass, to_pipes}) b.out(m);
    return b;
}

namespace {

void add_lake_terms(const model_state &s, int k, double to_lakes, double from_lakes,
                    overland_mass_account &a) {
    a.from_lakes = from_lakes;
    a.overland_lakes = s.overland_lake_on && s.overland_lake_count > 0;
    a.lakes = a.overland_lakes || s.channels.lake_count > 0;
    a.to_lakes = to_lakes;
    a.overland_lake_mass = overland_lake_constituent_mass(s, k) / 1000.0;
}

}  // namespace

namespace {

// The flows of constituent k's ledger over the run, or since an event's mark: net
// from one node to another (a step that moved mass back counts against the flow,
// as its step total did), or one way only for the pair that keeps both ways apart.
struct mass_flows {
    const water_ledger &ledger;
    const ledger_totals *since = nullptr;
    double one_way(ledger_node from, ledger_node to) const {
        return since ? ledger.moved_since(*since, from, to) : ledger.moved(from, to);
    }
    double operator()(ledger_node from, ledger_node to) const { return one_way(from, to) - one_way(to, from); }
};

const ledger_totals *event_mark(const model_state &s, int k) {
    static const ledger_totals none;
    return at(k) < s.constituent_event_marks.size() ? &s.constituent_event_marks[at(k)] : &none;
}

// The overland terms of an account from the ledger's flows.
void add_overland_flows(const model_state &s, int k, const mass_flows &m, overland_mass_account &a) {
    using n = ledger_node;
    a.out = m(n::surface, n::outlet);
    a.to_channels = m(n::surface, n::cells_to_channels) + m(n::surface, n::channels);
    a.decayed = m(n::surface, n::transformation);
    a.point = m(n::point_sources, n::surface);
    a.exfiltrated = m.one_way(constituent_soil_node(s), n::surface);
    a.precipitation = m(n::atmosphere, n::surface);
    a.infiltrated = m.one_way(n::surface, constituent_soil_node(s));
    a.taken_up = m(n::land_pool, n::surface);
    a.from_snow = m(n::snow, n::surface);
    a.pipes = s.storm_sewer_on != 0;
    a.to_pipes = m.one_way(n::surface, n::pipes);
    a.from_pipes = m.one_way(n::pipes, n::surface);
    a.snow = !s.snow_store.empty() || m.one_way(n::atmosphere, n::snow) > 0.0;
    add_lake_terms(s, k,
                   m.one_way(n::surface, n::overland_lakes) + m(n::surface, n::cells_to_lakes) +
                       m(n::surface, n::channel_lakes),
                   m.one_way(n::overland_lakes, n::surface), a);
}

// The channel and lake terms of an account from the ledger's flows.
channel_work::mass_terms channel_terms(const mass_flows &m) {
    using n = ledger_node;
    channel_work::mass_terms r;
    r.exchange = m(n::cells_to_channels, n::channels);
    r.groundwater = m(n::aquifer, n::channels);
    r.point = m(n::point_sources, n::channels);
    r.clipped = m(n::mass_cleanup, n::channels);
    r.pipes = m(n::pipes, n::channels);
    r.outlet = m(n::channels, n::outlet);
    r.decay = m(n::channels, n::transformation);
    r.lake_in = m.one_way(n::channels, n::channel_lakes);
    r.lake_out = m.one_way(n::channel_lakes, n::channels);
    r.lake_overland = m(n::cells_to_lakes, n::channel_lakes);
    r.lake_exchange = m(n::cells_to_channels, n::channel_lakes);
    r.lake_rain = m(n::atmosphere, n::channel_lakes);
    // The aquifer's gift and the beds' loss are two lines: a loss is no negative input.
    r.lake_groundwater = m.one_way(n::aquifer, n::channel_lakes);
    r.lake_to_groundwater = m.one_way(n::channel_lakes, n::aquifer);
    r.lake_point = m(n::point_sources, n::channel_lakes);
    r.lake_decay = m(n::channel_lakes, n::transformation);
    r.lake_refused = m(n::mass_cleanup, n::cells_to_lakes);
    return r;
}

}  // namespace

overland_mass_account run_overland_account(model_state &s, int k) {
    overland_mass_account a;
    a.initial = s.OV_MASS_INIT[k];
    a.final_mass = s.OV_MASS_FINAL[k];
    a.land_initial = s.OV_LAND_MASS_INIT[k];
    a.land_final = s.OV_LAND_MASS_FINAL[k];
    add_overland_flows(s, k, mass_flows{mass_ledger(s, k)}, a);
    return a;
}

overland_mass_account event_overland_account(model_state &s, int k) {
    overland_mass_account a;
    a.initial = s.event_ov_mass_init[k];
    a.final_mass = overland_water_mass(s, k);
    a.land_initial = s.event_ov_land_mass[k];
    a.land_final = overland_land_mass(s, k);
    add_overland_flows(s, k, mass_flows{mass_ledger(s, k), event_mark(s, k)}, a);
    return a;
}

mass_sources_account global_mass_sources(const model_state &s, int k) {
    using n = ledger_node;
    const mass_flows m{mass_ledger(s, k)};
    mass_sources_account a;
    a.point = m(n::point_sources, n::surface) + m(n::point_sources, n::channels) +
              m(n::point_sources, n::channel_lakes);
    a.precipitation = m(n::atmosphere, n::surface) + m(n::atmosphere, n::channel_lakes);
    a.groundwater = m(n::aquifer, n::channels) + m(n::aquifer, n::channel_lakes);
    return a;
}

double overland_water_mass(const model_state &s, int k) {
    return table_mass(s, transport_table::mass, k);
}

double overland_land_mass(const model_state &s, int k) {
    return table_mass(s, transport_table::land_pool, k);
}

channel_mass_account run_channel_account(const model_state &s, int k) {
    const channel_work &w = s.chan;
    channel_mass_account a;
    a.channel_initial = element_or_zero(w.wq_channel_mass_initial, k) / 1000.0;
    a.channel_final = channel_mass(s, k);
    a.lake_initial = w.lake_mass_initial.empty() || at(k) > w.lake_mass_initial.last()
                         ? 0.0
                         : w.lake_mass_initial[at(k)];
    a.lake_final = lake_mass(s, k);
    a.terms = channel_terms(mass_flows{mass_ledger(s, k)});
    a.pipes = s.storm_sewer_on != 0;
    return a;
}

channel_mass_account event_channel_account(const model_state &s, int k) {
    const channel_work &w = s.chan;
    channel_mass_account a;
    a.channel_initial = element_or_zero(w.wq_event_channel_initial, k);
    a.channel_final = channel_mass(s, k);
    a.lake_initial = element_or_zero(w.wq_event_lake_initial, k);
    a.lake_final = lake_mass(s, k);
    a.terms = channel_terms(mass_flows{mass_ledger(s, k), event_mark(s, k)});
    a.pipes = s.storm_sewer_on != 0;
    return a;
}

void start_next_constituent_event(model_state &s) {
    for (int k = 1; k <= summary_count(s); ++k) {
        s.event_ov_mass_init[k] = overland_water_mass(s, k);
        s.event_ov_land_mass[k] = overland_land_mass(s, k);
        if (s.constituent_event_marks.size() <= at(k)) s.constituent_event_marks.resize(at(k) + 1);
        s.constituent_event_marks[at(k)] = mass_ledger(s, k).mark();
        channel_work &w = s.chan;
        if (at(k) < w.wq_event_channel_initial.size()) w.wq_event_channel_initial[at(k)] = channel_mass(s, k);
        if (at(k) < w.wq_event_lake_initial.size()) w.wq_event_lake_initial[at(k)] = lake_mass(s, k);
    }
}

mass_balance channel_balance(const channel_mass_account &a) {
    const channel_work::mass_terms &r = a.terms;
    mass_balance b;
    for (double m : {a.channel_initial, a.lake_initial, r.exchange, r.groundwater, r.point, r.clipped, r.pipes,
                     r.lake_overland, r.lake_exchange, r.lake_rain, r.lake_groundwater, r.lake_point})
        b.in(m);
    for (double m : {r.outlet, r.decay, r.lake_decay, r.lake_to_groundwater, a.channel_final, a.lake_final})
        b.out(m);
    return b;
}

double snow_constituent_mass(const model_state &s, int k) {
    return s.snow_store.empty() ? 0.0 : table_mass(s, transport_table::snow_mass, k);
}
