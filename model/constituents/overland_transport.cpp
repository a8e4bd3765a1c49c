// Overland transport of every constituent together (the sediment-bound scheme):
// the step's inputs and losses, the sediment-bound mass of the particle-bound
// species, then advection with the water the flow moved and dispersion, implicit
// in sub-steps, with release from the land pool, infiltration, the outlet and an
// exact first-order decay. Called by the overland-constituents piece.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "model/constituents/constituents.h"
#include "model/constituents/constituent_transport.h"
#include "model/core/errors.h"
#include "model/core/mass_ledger.h"
#include "model/core/model_state.h"
#include "model/sediment/sediment_bound.h"

namespace tt = transport_table;

namespace {

constexpr double dry_depth = 1e-16;
// Particle-bound uptake acts only where the film is deeper than this (m).
constexpr double uptake_depth = 1e-5;

double cell_or_zero(const array_1d<double> &a, int i) {
    return a.empty() || at(i) > a.last() ? 0.0 : a[at(i)];
}

bool sized(array_2d<double> &a, int rows, int cols, const char *name) {
    if (!a.empty() && a.rows() >= at(rows) && a.cols() >= at(cols)) return true;
    return alloc_2d_double(a, rows, cols, name) == 0;
}
bool sized(array_1d<double> &a, int n) {
    if (!a.empty() && a.last() >= at(n)) return true;
    return alloc_1d_double(a, n) == 0;
}

// The work rows of the run, made on the first call (and again for a larger grid).
bool make_work(model_state &s) {
    model_state::bound_transport_work &w = s.bound_work;
    const int n = s.cell_count, nc = s.constituent_count;
    const struct {
        array_2d<double> *a;
        const char *name;
    } rows[] = {{&w.disp_flux, "ov_dispx"},         {&w.adv_flux, "ov_dispy"},
                {&w.conc_star, "conc_star"},        {&w.change, "ov_inflow_mass"},
                {&w.capacity, "ov_capacity"},       {&w.eroded_mass, "ov_eroded_mass"},
                {&w.settling_rate, "ov_settling_rate"}, {&w.second_value, "ov_settling_mass"}};
    for (const auto &r : rows)
        if (!sized(*r.a, nc, n, r.name)) return false;
    for (array_1d<double> *a : {&w.start_depth, &w.water_start, &w.water_end, &w.face_x, &w.face_y,
                                &w.outflow, &w.infiltration, &w.kept_water, &w.gain, &w.next_mass,
                                &w.kept_mass})
        if (!sized(*a, n)) return false;
    for (array_1d<double> *a : {&w.decay_total, &w.uptake_total, &w.infil_total})
        if (!sized(*a, nc)) return false;
    return true;
}

// The constituent rows of one species.
struct species_rows {
    double *conc, *mass, *disp, *decay, *release, *sat, *pool;
};
species_rows rows_of(model_state &s, int k) {
    return {constituent_row(s, tt::concentration, k), constituent_row(s, tt::mass, k),
            constituent_row(s, tt::dispersion_coef, k), constituent_row(s, tt::decay_coef, k),
            constituent_row(s, tt::release_rate, k),    constituent_row(s, tt::saturation_conc, k),
            constituent_row(s, tt::land_pool, k)};
}

// The particle-bound species of the run: constituents above the dissolved
// count, species j tied to soil class j with its factor. Without a class or a
// positive factor for each of them, every constituent is transported dissolved.
int set_bound_species(model_state &s) {
    model_state::bound_transport_work &w = s.bound_work;
    w.species.clear();
    const int nc = s.constituent_count;
    const int f = s.bound_dissolved_count;
    if (f < 0 || f >= nc) return nc;
    const int count = nc - f;
    const sediment_record &r = s.sediment;
    if (count > r.class_count || static_cast<std::size_t>(count) > s.bound_species_factor.size() ||
        r.classes.size() <= at(count) || r.deposited.empty() || r.suspended.empty() ||
        r.eroded.empty())
        return nc;
    for (int j = 1; j <= count; ++j)
        if (!(s.bound_species_factor[at(j - 1)] > 0.0)) return nc;
    for (int j = 1; j <= count; ++j) {
        const int k = f + j;
        bound_species sp;
        sp.soil_class = j;
        sp.diameter = r.classes[at(j)].diameter;
        sp.specific_gravity = r.classes[at(j)].specific_gravity;
        sp.factor = s.bound_species_factor[at(j - 1)];
        sp.water_mass = constituent_row(s, tt::mass, k);
        sp.capacity = w.capacity[at(k)].data();
        sp.eroded_mass = w.eroded_mass[at(k)].data();
        sp.settling_rate = w.settling_rate[at(k)].data();
        sp.second_value = w.second_value[at(k)].data();
        w.species.push_back(sp);
    }
    return f;
}

// Soil volume (m3) of a particle-bound mass.
double bound_volume(const bound_species &sp, double mass) {
    return mass / (sp.factor * bound_mass_factor);
}

// The decay of a sub-step of dt seconds at rate k: the share 1 - exp(-k dt) of
// the mass the cell held at its start, and 1 - (1 - exp(-k dt)) / (k dt) of the
// mass that came in over it (rain, release, its neighbours' water), which decays
// on average for what is left of the sub-step. Exact for still water under steady
// rain at any step.
struct decay_shares {
    double held = 0.0, entering = 0.0;
};
decay_shares decay_over(double k_dt) {
    decay_shares d;
    if (!(k_dt > 0.0)) return d;
    d.held = -std::expm1(-k_dt);
    d.entering = k_dt < 1e-8 ? 0.5 * k_dt : 1.0 - d.held / k_dt;
    return d;
}

// Everything one call works with.
struct transport_call {
    model_state &s;
    model_state::bound_transport_work &w;
    int n, nc, dissolved;
    double dt, dx, area, outflow_volume;
    double outlet_mass = 0.0;
    // Water (m3) below which a cell counts as dry.
    double dry_volume() const { return dry_depth * area; }

    const bound_species *bound(int k) const {
        return k > dissolved ? &w.species[at(k - dissolved - 1)] : nullptr;
    }

    // Step 2: what the cells gave to the channels since the last step, with the
    // water it left in, before the step's own water moved.
    void take_losses() {
        const grid_stream_data &g = s.channels.gst;
        if (s.chan_explicit && !g.gst_Vlat.empty() && !s.previous_depth.empty())
            for (int i = 1; i <= g.cell_count; ++i)
                for (int j = 1; j <= g.entry_count[at(i)]; ++j) {
                    const int c = g.gst_gnum[at(i)][at(j)];
                    if (c < 1 || c > n) continue;
                    double &h = s.previous_depth[at(c)];
                    h = std::max(h - g.gst_Vlat[at(i)][at(j)] / area, 0.0);
                }
        if (!s.chan_explicit) return;
        for (int k = 1; k <= nc; ++k) {
            species_rows r = rows_of(s, k);
            double *lateral = constituent_row(s, tt::lateral_mass, k);
            // A positive accumulator went into the channel; a negative one is
            // mass the channel gave back with its water, which the cell takes.
            for (int i = 1; i <= n; ++i) {
                const double taken = std::min(lateral[i], std::max(r.mass[i], 0.0));
                if (!(taken > 0.0 || taken < 0.0)) continue;
                r.mass[i] -= taken;
                lateral[i] -= taken;
                s.ov_qlat_dmt[k] += taken;
            }
        }
    }

    // The water of every cell over the step: at its start (the water of the last
    // step less what the channels took), at its end (the depth the flow left), the
    // face water the flow moved (its mean face discharges over the step), the
    // outlet's outflow and the infiltration, each over the whole step. Whatever
    // else changed a cell's water (its residual) comes or goes over the step beside
    // them: water that came brings no mass, water that left takes its mass aside.
    void water_of_step() {
        const array_1d<double> &qx = s.discharge_x, &qy = s.discharge_y;
        for (int i = 1; i <= n; ++i) {
            w.water_start[at(i)] = std::max(cell_or_zero(s.previous_depth, i), 0.0) * area;
            w.water_end[at(i)] = std::max(cell_or_zero(s.depth, i), 0.0) * area;
            w.face_x[at(i)] = s.right[at(i)] != 0 ? cell_or_zero(qx, i) * dt : 0.0;
            w.face_y[at(i)] = s.down[at(i)] != 0 ? cell_or_zero(qy, i) * dt : 0.0;
            w.infiltration[at(i)] = cell_or_zero(s.constituent_infiltration_volume, i);
        }
        for (int i = 1; i <= n; ++i) {
            const int l = s.left[at(i)], u = s.up[at(i)];
            double out = std::max(w.face_x[at(i)], 0.0) + std::max(w.face_y[at(i)], 0.0);
            double in = 0.0;
            if (l) out += std::max(-w.face_x[at(l)], 0.0), in += std::max(w.face_x[at(l)], 0.0);
            if (u) out += std::max(-w.face_y[at(u)], 0.0), in += std::max(w.face_y[at(u)], 0.0);
            in += std::max(-w.face_x[at(i)], 0.0) + std::max(-w.face_y[at(i)], 0.0);
            out += w.infiltration[at(i)];
            if (i == s.outlet_cell && !s.chan_explicit) out += std::max(outflow_volume, 0.0);
            in += cell_or_zero(s.constituent_rain_water, i) + point_water(i);
            // Water that left by a way the step does not name (a pipe inlet inside
            // the routing, evaporation) leaves with its mass, which the cell gets
            // back at the end of the step: the processes that took the water take
            // their mass from it, or the water left the mass behind.
            const double residual = w.water_end[at(i)] - (w.water_start[at(i)] + in - out);
            w.kept_water[at(i)] = std::max(-residual, 0.0);
            w.outflow[at(i)] = out - w.infiltration[at(i)] + std::max(w.infiltration[at(i)], 0.0) +
                               w.kept_water[at(i)];
        }
    }

    // Point inflow (m3) of cell i over the step.
    double point_water(int i) const {
        return s.ov_point_source_on && !s.point_inflow.empty() ? cell_or_zero(s.point_inflow, i) * dt : 0.0;
    }

    // Step 3: the mass each cell holds at the start of the step, without the
    // rain of the step (booked here, it enters over the step). A cell dry at the
    // start holds no dissolved mass: what it held left with its water into the
    // soil, and a particle-bound species settles on the soil surface. Also the
    // depth at the start of transport with the step's rain and point inflow,
    // which the sediment-bound erosion reads. Returns the sum of the positive
    // loose-soil stores of the particle-bound classes.
    double start_state() {
        for (int i = 1; i <= n; ++i) w.start_depth[at(i)] = water_before_transport(s, i, dt) / area;
        sediment_record &sed = s.sediment;
        double stores = 0.0;
        for (int k = 1; k <= nc; ++k) {
            species_rows r = rows_of(s, k);
            const double *rain_mass = constituent_row(s, tt::rain_mass, k);
            const bound_species *sp = bound(k);
            double lifted = 0.0;  // negative masses lifted to 0
            for (int i = 1; i <= n; ++i) {
                // The sources piece has put the rain-borne mass into the water.
                s.ov_precip_dmt[k] += rain_mass[i];
                double m = r.mass[i] - rain_mass[i];
                if (m < 0.0) {
                    lifted -= m;
                    m = 0.0;
                }
                if (w.water_start[at(i)] <= dry_volume() && m > 0.0) {
                    if (sp) {
                        // The particles settle where the water left them, as
                        // settling in the water is booked.
                        sed.deposited[at(i)][at(sp->soil_class)] += bound_volume(*sp, m);
                        sed.suspended[at(i)][at(sp->soil_class)] = 0.0;
                        s.ov_decay_dmt[k] += m;
                    } else {
                        s.ov_infil_dmt[k] += m;
                        w.infil_total[at(k)] += m;
                    }
                    m = 0.0;
                }
                r.mass[i] = m;
                r.conc[i] = w.water_start[at(i)] > dry_volume() ? m / w.water_start[at(i)] : 0.0;
                if (sp && sed.deposited[at(i)][at(sp->soil_class)] > 0.0)
                    stores += sed.deposited[at(i)][at(sp->soil_class)];
            }
            post_mass(s, k, ledger_node::mass_cleanup, ledger_node::surface, lifted);
        }
        return stores;
    }

    // Step 4: detachment, carrying capacity and settling of the particle-bound
    // species over the step.
    void sediment_bound_step(double stores) {
        if (w.species.empty()) return;
        const array_1d<double> &rain = s.net_rain_rate.empty() ? s.rain_rate : s.net_rain_rate;
        bound_flow flow;
        flow.cells = n;
        flow.depth_start = w.start_depth.data();
        flow.depth_end = s.depth.data();
        flow.qx = s.discharge_x.data();
        flow.qy = s.discharge_y.data();
        flow.sx = s.x_slope.data();
        flow.sy = s.y_slope.data();
        flow.rain = rain.empty() ? nullptr : rain.data();
        flow.right = s.right.data();
        flow.down = s.down.data();
        if (!flow.qx || !flow.qy || !flow.sx || !flow.sy || !flow.right || !flow.down) return;
        ov_sediment_bound_mass(s.sediment, flow, w.species, s.sediment.transport_option,
                               s.erosion.soil_erosion, dx, dt, s.sediment.viscosity, stores);
    }

    // The particles of every particle-bound species settle for `part` of the step
    // at their rate w / h as the exponential: m exp(-w part dt / h) stays in the
    // water, however long the step (a share of rate x dt would settle too much or,
    // cut at 1 / dt, too little once w dt / h nears 1). Half the step settles
    // before the transport and half after it.
    void settle(double part) {
        sediment_record &sed = s.sediment;
        for (int k = dissolved + 1; k <= nc; ++k) {
            const bound_species *sp = bound(k);
            species_rows r = rows_of(s, k);
            const std::size_t c = at(sp->soil_class);
            for (int i = 1; i <= n; ++i) {
                const double rate = sp->settling_rate[at(i)];
                if (!(rate > 0.0) || !(r.mass[i] > 0.0)) continue;
                const double m = -std::expm1(-rate * part * dt) * r.mass[i];
                r.mass[i] -= m;
                s.ov_decay_dmt[k] += m;
                w.decay_total[at(k)] += m;
                const double v = bound_volume(*sp, m);
                sed.suspended[at(i)][c] = std::max(sed.suspended[at(i)][c] - v, 0.0);
                sed.deposited[at(i)][c] += v;
            }
        }
    }

    // Water of cell i at the fraction t of the step: every flow of the step comes
    // and goes evenly over it, so the water moves in a straight line from its
    // start to its end and never falls below zero.
    double water_at(int i, double t) const {
        return w.water_start[at(i)] + t * (w.water_end[at(i)] - w.water_start[at(i)]);
    }

    // The dispersion of the faces of species k over the part f of the step from
    // t0 (volumes of water exchanged, m3): the smaller of dispersion x depth of the
    // two cells, at their mean depths over the part, where both hold water.
    void dispersion(const double *disp, double t0, double f, double *ex, double *ey) const {
        const double t = t0 + 0.5 * f;
        for (int i = 1; i <= n; ++i) {
            ex[i] = ey[i] = 0.0;
            const double hi = water_at(i, t) / area;
            if (!(hi > dry_depth) || !(disp[i] > 0.0)) continue;
            for (int pass = 0; pass < 2; ++pass) {
                const int j = (pass == 0 ? s.right : s.down)[at(i)];
                if (j == 0) continue;
                const double hj = water_at(j, t) / area;
                if (!(hj > dry_depth)) continue;
                (pass == 0 ? ex : ey)[i] = std::min(disp[i] * hi, disp[j] * hj) * dt * f;
            }
        }
    }

    // The mass the land pool gives cell i over `step` seconds of water `water`
    // holding mass m: a dissolved species towards its saturation concentration at
    // its release rate, as the exact solution over the step of
    // dm/dt = rate (saturation x water - m); a particle-bound species is lifted as
    // soil, per mass of water, where the water is deeper than uptake_depth.
    // No more than the pool.
    double release(const species_rows &r, const bound_species *sp, int i, double m, double water,
                   double step) const {
        if (!(r.pool[i] > 0.0) || !(r.release[i] > 0.0)) return 0.0;
        double u = 0.0;
        if (sp) {
            if (!(water > uptake_depth * area)) return 0.0;
            const double c = m / water;
            if (!(r.sat[i] > c)) return 0.0;
            u = (r.sat[i] - c) * r.release[i] * area * step / (bound_mass_factor * sp->factor);
        } else {
            if (!(water > dry_volume())) return 0.0;
            u = (r.sat[i] * water - m) * -std::expm1(-r.release[i] * step);
        }
        return std::min(std::max(u, 0.0), r.pool[i]);
    }

    // The sub-steps of the step for a species: enough that no cell passes on
    // more water than it holds in one, nor exchanges more by dispersion, where it
    // holds a film worth counting (thinner films take the implicit form as it is),
    // and that water leaving a decaying cell does so at most a tenth of an e-fold
    // later than its decay says.
    int substeps(const double *disp, const double *decay) const {
        double most = 0.0;
        const double film = 1e-5 * area;
        for (int i = 1; i <= n; ++i) {
            if (decay && decay[i] > 0.0 && w.outflow[at(i)] > 0.0) most = std::max(most, 10.0 * decay[i] * dt);
            const double wi = std::max(w.water_start[at(i)], w.water_end[at(i)]);
            if (!(wi > film)) continue;
            most = std::max(most, w.outflow[at(i)] / wi);
            if (!(disp[i] > 0.0)) continue;
            for (int j : {s.right[at(i)], s.down[at(i)]}) {
                if (j == 0 || !(disp[j] > 0.0)) continue;
                const double wj = std::max(w.water_start[at(j)], w.water_end[at(j)]);
                if (!(wj > film)) continue;
                const double e = std::min(disp[i] * wi, disp[j] * wj) / area * dt;
                most = std::max(most, e / std::min(wi, wj));
            }
        }
        return static_cast<int>(std::clamp(std::ceil(most), 1.0, static_cast<double>(max_substeps)));
    }

    static constexpr int max_substeps = 256;
    static constexpr int max_sweeps = 500;

    // The concentrations at the end of the part f of the step from t0 (implicit
    // upwind advection and implicit dispersion): every cell's water at the end of
    // the part, plus the water that leaves it with its mass, holds the mass it
    // had, its sources and what its neighbours pass on at their concentrations at
    // the end of the part. A row is never weaker on its diagonal than what flows
    // in, so the concentrations stay between 0 and those of what comes in, and the
    // symmetric Gauss-Seidel sweeps converge. False when they do not within
    // max_sweeps.
    bool solve(const double *mass_in, double *c, const double *ex, const double *ey, double t0,
               double f, bool particles) const {
        const double t1 = t0 + f;
        const int *left = s.left.data(), *right = s.right.data(), *up = s.up.data(), *down = s.down.data();
        const double *fx = w.face_x.data(), *fy = w.face_y.data();
        auto update = [&](int i, double &change, double &top) {
            const int l = left[i], r = right[i], u = up[i], d = down[i];
            // Particles stay in the water the soil takes in.
            const double kept = particles ? std::max(w.infiltration[at(i)], 0.0) : 0.0;
            double num = mass_in[i], den = water_at(i, t1) + f * (w.outflow[at(i)] - kept);
            if (l) num += f * (std::max(fx[l], 0.0) * c[l]) + ex[l] * c[l], den += ex[l];
            if (r) num += f * (std::max(-fx[i], 0.0) * c[r]) + ex[i] * c[r], den += ex[i];
            if (u) num += f * (std::max(fy[u], 0.0) * c[u]) + ey[u] * c[u], den += ey[u];
            if (d) num += f * (std::max(-fy[i], 0.0) * c[d]) + ey[i] * c[d], den += ey[i];
            const double v = den > dry_volume() ? num / den : 0.0;
            change = std::max(change, std::fabs(v - c[i]));
            top = std::max(top, std::fabs(v));
            c[i] = v;
        };
        for (int sweep = 0; sweep < max_sweeps; ++sweep) {
            double change = 0.0, top = 0.0;
            for (int i = 1; i <= n; ++i) update(i, change, top);
            for (int i = n; i >= 1; --i) update(i, change, top);
            if (!(change > 1e-13 * top)) return true;
        }
        return false;
    }

    // Takes species k through the part f of the step from t0: the sources of the
    // part enter, the concentrations are solved, and the mass moves face by face
    // at them, so every gram a cell gives its neighbour the neighbour receives;
    // the outlet and the infiltration take the concentration of the water they
    // leave with. Then the decay of the part. False when the sweeps did not
    // converge (nothing is changed then).
    bool advance(int k, double t0, double f) {
        species_rows r = rows_of(s, k);
        const bound_species *sp = bound(k);
        const double *rain_mass = constituent_row(s, tt::rain_mass, k);
        double *c = w.conc_star[at(k)].data(), *in = w.change[at(k)].data();
        double *ex = w.disp_flux[at(k)].data(), *ey = w.adv_flux[at(k)].data();
        const double step = f * dt;
        dispersion(r.disp, t0, f, ex, ey);
        // The part's sources: its rain and what the land pool releases into the
        // water over its first half (the second half's after the transport, so
        // that the release and the flow share the part evenly). The cell's mass
        // with them is what the solve distributes.
        double *gain = w.gain.data(), *next = w.next_mass.data();
        for (int i = 1; i <= n; ++i) {
            const double water = 0.5 * (water_at(i, t0) + water_at(i, t0 + 0.5 * f));
            const double released = release(r, sp, i, std::max(r.mass[i], 0.0), water, 0.5 * step);
            take_from_pool(k, i, sp, released);
            gain[i] = f * rain_mass[i] + released;
            next[i] = r.mass[i] + gain[i];
            in[i] = gain[i];
            const double start = water_at(i, t0);
            c[i] = start > dry_volume() ? std::max(r.mass[i], 0.0) / start : 0.0;
        }
        if (!solve(next, c, ex, ey, t0, f, sp != nullptr)) return false;
        // The mass moves at the solved concentrations; `in` gathers the mass that
        // came in over the part (gains and neighbours), for the decay.
        const double *fx = w.face_x.data(), *fy = w.face_y.data();
        for (int i = 1; i <= n; ++i) {
            for (int pass = 0; pass < 2; ++pass) {
                const int j = (pass == 0 ? s.right : s.down)[at(i)];
                if (j == 0) continue;
                const double v = f * (pass == 0 ? fx : fy)[i];
                const double e = (pass == 0 ? ex : ey)[i];
                // Mass from i to j: upwind advection and dispersion.
                const double moved = (v > 0.0 ? v * c[i] : v * c[j]) + e * (c[i] - c[j]);
                next[i] -= moved;
                next[j] += moved;
                if (moved > 0.0) in[j] += moved;
                else in[i] -= moved;
            }
        }
        // The water the step does not name takes its mass aside for the step.
        double *kept = w.kept_mass.data();
        for (int i = 1; i <= n; ++i) {
            const double aside = f * w.kept_water[at(i)] * c[i];
            next[i] -= aside;
            kept[i] += aside;
        }
        // The infiltrating water takes the dissolved mass; particles stay in the
        // water above the soil.
        for (int i = 1; i <= n && !sp; ++i) {
            const double soil = f * std::max(w.infiltration[at(i)], 0.0) * c[i];
            if (!(soil > 0.0)) continue;
            next[i] -= soil;
            s.ov_infil_dmt[k] += soil;
            w.infil_total[at(k)] += soil;
        }
        const int o = s.outlet_cell;
        if (!s.chan_explicit && o >= 1 && o <= n && outflow_volume > 0.0) {
            const double out = f * outflow_volume * c[o];
            next[o] -= out;
            s.ov_out_dmt[k] += out;
            outlet_mass += out;
            if (sp) {
                const std::size_t cl = at(sp->soil_class);
                if (!s.sediment.outlet_volume.empty() && cl <= s.sediment.outlet_volume.last())
                    s.sediment.outlet_volume[cl] += bound_volume(*sp, out);
            }
        }
        double lifted = 0.0;
        for (int i = 1; i <= n; ++i) {
            double m = next[i];
            // Rounding can leave a trace below zero; the mass lifting it makes
            // is booked, and shows in the balance's error.
            if (m < 0.0) {
                lifted -= m;
                m = 0.0;
            }
            const double water = 0.5 * (water_at(i, t0 + 0.5 * f) + water_at(i, t0 + f));
            const double released = release(r, sp, i, m, water, 0.5 * step);
            take_from_pool(k, i, sp, released);
            m += released;
            in[i] += released;
            if (!sp && r.decay[i] > 0.0 && m > 0.0) {
                const decay_shares d = decay_over(r.decay[i] * step);
                const double start = std::max(r.mass[i], 0.0), entering = std::max(in[i], 0.0);
                const double whole = start + entering;
                const double decayed =
                    whole > 0.0 ? m * (start * d.held + entering * d.entering) / whole : 0.0;
                m -= decayed;
                s.ov_decay_dmt[k] += decayed;
                w.decay_total[at(k)] += decayed;
            }
            r.mass[i] = m;
        }
        post_mass(s, k, ledger_node::mass_cleanup, ledger_node::surface, lifted);
        return true;
    }

    // The land pool of species k on cell i gives `taken` to the water; particles
    // taken up leave the loose soil.
    void take_from_pool(int k, int i, const bound_species *sp, double taken) {
        if (!(taken > 0.0)) return;
        constituent_row(s, tt::land_pool, k)[i] -= taken;
        s.ov_uptake_dmt[k] += taken;
        w.uptake_total[at(k)] += taken;
        if (!sp) return;
        sediment_record &sed = s.sediment;
        const std::size_t cl = at(sp->soil_class);
        const double v = bound_volume(*sp, taken);
        sed.suspended[at(i)][cl] += v;
        sed.deposited[at(i)][cl] -= v;
        if (sed.deposited[at(i)][cl] < 0.0) {
            sed.eroded[at(i)][cl] -= sed.deposited[at(i)][cl];
            sed.deposited[at(i)][cl] = 0.0;
        }
    }

    // Species k through the whole step in its sub-steps; a sub-step whose
    // sweeps do not converge is taken again in halves. False (after the
    // message) when even a millionth of the step will not do.
    bool transport(int k) {
        const species_rows r = rows_of(s, k);
        const int parts = substeps(r.disp, bound(k) ? nullptr : r.decay);
        const double f = 1.0 / parts;
        double *kept = w.kept_mass.data();
        for (int i = 1; i <= n; ++i) kept[i] = 0.0;
        for (int p = 0; p < parts; ++p)
            if (!advance_in_halves(k, p * f, f, 0)) return false;
        for (int i = 1; i <= n; ++i) r.mass[i] += kept[i];
        return true;
    }

    bool advance_in_halves(int k, double t0, double f, int depth) {
        if (advance(k, t0, f)) return true;
        if (depth >= 20) {
            std::printf("The overland constituent transport of constituent %d found no concentrations "
                        "for a step of %.6g s within %d sweeps.\n",
                        k, f * dt, max_sweeps);
            raise_printed_error();
            return false;
        }
        return advance_in_halves(k, t0, 0.5 * f, depth + 1) &&
               advance_in_halves(k, t0 + 0.5 * f, 0.5 * f, depth + 1);
    }

    // Step 7: every concentration over the depth the water has now.
    void final_concentrations() {
        for (int k = 1; k <= nc; ++k) {
            species_rows r = rows_of(s, k);
            for (int i = 1; i <= n; ++i) {
                const double h = cell_or_zero(s.depth, i);
                r.conc[i] = h > dry_depth && r.mass[i] > 0.0 ? r.mass[i] / (h * area) : 0.0;
            }
        }
    }

};

}  // namespace

double water_before_transport(const model_state &s, int i, double dt) {
    const double area = s.cell_size * s.cell_size;
    const double rain_volume = cell_or_zero(s.constituent_rain_water, i);
    const double point_volume =
        s.ov_point_source_on && !s.point_inflow.empty() ? cell_or_zero(s.point_inflow, i) * dt : 0.0;
    return std::max(cell_or_zero(s.previous_depth, i), 0.0) * area + rain_volume + point_volume;
}

double overland_constituent_transport(model_state &s, double dt) {
    const int n = s.cell_count, nc = s.constituent_count;
    if (n < 1 || nc < 1 || !(dt > 0.0) || s.depth.empty()) return 0.0;
    if (!make_work(s)) {
        std::printf("Error: unable to allocate the work arrays of the overland constituent "
                    "transport.\n");
        raise_printed_error();
        return 0.0;
    }
    model_state::bound_transport_work &w = s.bound_work;
    for (array_1d<double> *a : {&w.decay_total, &w.uptake_total, &w.infil_total})
        for (int k = 0; k <= nc; ++k) (*a)[at(k)] = 0.0;
    const int dissolved = set_bound_species(s);
    const double dx = s.cell_size;
    const double outflow = s.chan_explicit ? 0.0 : s.constituent_outflow_volume;
    for (int k = 1; k <= nc; ++k) release_lake_mass(s, k);
    transport_call call{s, w, n, nc, dissolved, dt, dx, dx * dx, outflow};
    call.take_losses();
    call.water_of_step();
    call.sediment_bound_step(call.start_state());
    call.settle(0.5);
    for (int k = 1; k <= nc; ++k)
        if (!call.transport(k)) return 0.0;
    call.settle(0.5);
    call.final_concentrations();
    for (int k = 1; k <= dissolved; ++k) move_lake_cell_mass(s, k);
    return call.outlet_mass;
}

void clear_overland_constituent_accumulators(model_state &s) {
    const int n = s.cell_count;
    // What a cell owed the channels beyond the mass it held, the channel nodes
    // have already taken: that mass is made here, and booked so.
    const bool owed = constituent_channel_inflow_node(s) == ledger_node::cells_to_channels;
    for (int k = 1; k <= s.constituent_count; ++k)
        for (int table : {tt::rain_mass, tt::lateral_mass}) {
            double *row = constituent_row(s, table, k);
            double left = 0.0;
            for (int i = 1; i <= n; ++i) {
                left += row[i];
                row[i] = 0.0;
            }
            if (owed && table == tt::lateral_mass)
                post_mass(s, k, ledger_node::mass_cleanup, ledger_node::cells_to_channels, left);
        }
    for (array_1d<double> *v : {&s.constituent_infiltration_volume, &s.constituent_rain_water})
        for (int i = 1; !v->empty() && i <= n && at(i) <= v->last(); ++i) (*v)[at(i)] = 0.0;
}
