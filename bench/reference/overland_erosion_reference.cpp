// Reference copy of the overland erosion step in its plain form (a library pow
// per flowing face, carry, water shares, settling and capacity per face and cell
// through general helpers), so that the equality test and the benchmark can
// compare the restructured step with it. Its physics follows the step's: the
// soil in the water leaves with the water and settles at w / h over the step.
// Not linked into the programs.
#include "bench/reference/overland_erosion_reference.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "model/core/model_state.h"
#include "model/sediment/overland_erosion.h"

namespace reference {

namespace {

// Per cell the rate at which the step's flow takes its water (1/s), per class
// the water's shares of one face, and per cell and class the suspended soil of
// the step's start still in the cell's water (sized on the first call).
array_1d<double> outflow, water_share;
array_2d<double> start;

double transport_capacity(int method, const sediment_record &r, int cell, double S, double h,
                          double q, double dt, double dx, double a, double b, double c, double E);

bool make_work(array_1d<double> &a, int n) { return covers(a, n) || alloc_1d_double(a, n) == 0; }

double value_or(const array_1d<double> &a, int i, double fallback) {
    return covers(a, i) ? a[at(i)] : fallback;
}
double positive_or(const array_1d<double> &a, int i, double fallback) {
    const double v = value_or(a, i, 0.0);
    return v > 0.0 ? v : fallback;
}

// Moves volume d from the loose soil of a cell into suspension by the detachment
// shares, which are written first (0 for every class when there is no loose soil).
double detach(sediment_record &r, int cell, double d, bool strictly_less) {
    const std::size_t i = at(cell);
    const row_ref<double> dep = r.deposited[i], sus = r.suspended[i], share = r.detachment_share[i];
    const std::size_t nc = at(r.class_count);
    double total = 0.0;
    for (std::size_t k = 1; k <= nc; ++k) total += dep[k];
    for (std::size_t k = 1; k <= nc; ++k) share[k] = total > 0.0 ? dep[k] / total : 0.0;
    if (!(d > 0.0) || total <= 0.0) return 0.0;
    if (strictly_less ? !(d < total) : !(d <= total)) return 0.0;
    const bool book = !r.detached_volume.empty() && r.detached_volume.last() >= nc;
    for (std::size_t k = 1; k <= nc; ++k) {
        const double m = d * share[k];
        dep[k] -= m;
        sus[k] += m;
        if (book) r.detached_volume[k] += m;
    }
    return d;
}

// Where the soil that leaves a source goes: a target cell, or (target 0) out of
// the grid through the outlet, booked per class.
struct transfer_sink {
    int target = 0;
    array_1d<double> *outlet = nullptr;  // per class (m3), target 0 only
};

// The target's rows (or the outlet's per-class totals) that take what leaves.
struct receiver {
    double *suspended = nullptr, *deposited = nullptr, *outlet = nullptr, *arrived = nullptr;
    void take(std::size_t k, double m, bool loose) const {
        if (suspended) {
            (loose ? deposited : suspended)[k] += m;
            if (loose) *arrived += m;
        } else if (outlet) {
            outlet[k] += m;
        }
    }
};

receiver receiver_of(sediment_record &r, const transfer_sink &sink) {
    receiver v;
    if (sink.target > 0) {
        v.suspended = r.suspended[at(sink.target)].data();
        v.deposited = r.deposited[at(sink.target)].data();
        v.arrived = &r.loose_arrived[at(sink.target)];
    } else if (sink.outlet && covers(*sink.outlet, r.class_count)) {
        v.outlet = sink.outlet->data();
    }
    return v;
}

// The two forms of the message of a share that is not a number.
enum class share_message { pt1, pt4 };

void check_share(double share, int k, int cell, share_message form) {
    if (!std::isnan(share)) return;
    if (form == share_message::pt1)
        std::printf("PT 1 soil class%2d=NaN at grid %ld\n", k, static_cast<long>(cell));
    else
        std::printf("PT 4 soil class%2d=NaN at grid %2d\n", k, cell);
    std::fflush(stdout);
}

// Carries up to |capacity| m3 from the source: suspended soil first, then loose
// soil; a capacity above all of it empties the source (step recorded). Amounts
// leaving go, divided by dt, into the source's ov_qsmax row when it is kept.
void carry(sediment_record &r, int source, const transfer_sink &sink, double capacity,
           const double *water, double dt, int step, share_message nan_deposited) {
    const std::size_t s = at(source), nc = at(r.class_count);
    const row_ref<double> sus = r.suspended[s], dep = r.deposited[s];
    double *rates = r.ov_qsmax.empty() ? nullptr : r.ov_qsmax[s].data();
    const receiver to = receiver_of(r, sink);
    double ss = 0.0, sd = 0.0;
    for (std::size_t k = 1; k <= nc; ++k) {
        ss += sus[k];
        sd += dep[k];
    }
    const double tc = std::fabs(capacity);
    // No capacity: with finite suspended soil present nothing would move (every
    // share of 0 is 0).
    if (tc == 0.0 && ss > 0.0 && sd >= 0.0 && std::isfinite(ss)) return;
    auto leave = [&](std::size_t k, double m) {
        if (rates) rates[k] += m / dt;
    };
    // The suspended soil that the water takes along (a share of each class).
    double ws = 0.0;
    bool all_water = true;
    for (std::size_t k = 1; k <= nc; ++k) {
        ws += std::fmin(water[k], 1.0) * sus[k];
        all_water = all_water && (!(water[k] < 1.0) || sus[k] == 0.0);
    }
    auto take_with_water = [&] {
        for (std::size_t k = 1; k <= nc; ++k) {
            const double m = std::fmin(water[k], 1.0) * sus[k];
            to.take(k, m, false);
            leave(k, m);
            sus[k] = water[k] < 1.0 ? sus[k] - m : 0.0;
        }
    };
    if (tc > ws + sd) {
        take_with_water();
        // Loose until the store runs dry, fed at the rate of the step before; then swept into the water.
        const double a = std::fmin(r.loose_arrived_before[s], sd);
        const double share = sd > 0.0 ? (tc - ws) * (sd - a) / ((tc - ws - a) * sd) : 0.0;
        for (std::size_t k = 1; k <= nc; ++k) {
            const double loose = dep[k] * share;
            to.take(k, loose, true);
            to.take(k, dep[k] - loose, false);
            leave(k, dep[k]);
            dep[k] = 0.0;
        }
        if (all_water) r.emptied_step = step;
        return;
    }
    if (tc > ws) {
        take_with_water();
        if (sd == 0.0) return;
        for (std::size_t k = 1; k <= nc; ++k) {
            const double share = dep[k] / sd;
            check_share(share, static_cast<int>(k), source, nan_deposited);
            const double m = share * (tc - ws);
            dep[k] -= m;
            to.take(k, m, true);
            leave(k, m);
        }
        return;
    }
    if (ss == 0.0) return;
    for (std::size_t k = 1; k <= nc; ++k) {
        const double share = sus[k] / ss;
        check_share(share, static_cast<int>(k), source, share_message::pt1);
        const double m = share * tc;
        sus[k] -= m;
        to.take(k, m, false);
        leave(k, m);
    }
}

// 1 - exp(-x) and 1 - (1 - exp(-x)) / x: the shares of constant rates over a
// step that take what was there at its start and what came during it.
void step_shares(double x, double &e, double &e_new) {
    e = x > 40.0 ? 1.0 : 1.0 - std::exp(-x);
    e_new = x < 1e-4 ? x * (0.5 - x / 6.0) : 1.0 - e / x;
}

// The shares of each class's suspended soil in cell s (depth h) that the water
// of a face taking it at `rate` (1/s) carries over the step.
void face_water_shares(sediment_record &r, int s, double h, double rate, double dt) {
    for (std::size_t k = 1; k <= at(r.class_count); ++k) {
        const double v = r.suspended[at(s)][k];
        if (!(h > 1e-16)) {
            water_share[k] = 1.0;
            continue;
        }
        const double K = outflow[at(s)] + r.settling_velocity[k] * (1.0 / h);
        if (!(v > 0.0) || !(rate > 0.0) || !(K > 0.0)) {
            water_share[k] = 0.0;
            continue;
        }
        double e = 0.0, e_new = 0.0;
        step_shares(K * dt, e, e_new);
        const double old_part = std::fmin(std::fmax(start[at(s)][k], 0.0), v);
        water_share[k] = std::fmin(rate / K * (e * old_part + e_new * (v - old_part)) / v, 1.0);
    }
}

// carry with the water's shares; the step-start soil keeps its part of what stays.
void carry_with_water(sediment_record &r, int s, const transfer_sink &sink, double capacity,
                      double dt, int step, share_message form) {
    const std::size_t nc = at(r.class_count);
    std::vector<double> before(nc + 1);
    for (std::size_t k = 1; k <= nc; ++k) before[k] = r.suspended[at(s)][k];
    carry(r, s, sink, capacity, water_share.data(), dt, step, form);
    for (std::size_t k = 1; k <= nc; ++k)
        if (before[k] > 0.0 && r.suspended[at(s)][k] < before[k])
            start[at(s)][k] *= r.suspended[at(s)][k] / before[k];
}

// Settling of every cell's suspended soil over the step at w / h beside its
// outflow (see the step's settle_cells); a dry cell settles all of it.
void settle_all(sediment_record &r, const double *depth, int n, double dt) {
    for (int i = 1; i <= n; ++i) {
        const double h = depth[i];
        for (std::size_t k = 1; k <= at(r.class_count); ++k) {
            const double v = r.suspended[at(i)][k];
            if (v == 0.0) continue;
            double m = v;
            if (h > 1e-16) {
                const double ks = r.settling_velocity[k] * (1.0 / h), K = outflow[at(i)] + ks;
                m = 0.0;
                if (ks > 0.0) {
                    double e = 0.0, e_new = 0.0;
                    step_shares(K * dt, e, e_new);
                    const double old_part = std::fmin(std::fmax(start[at(i)][k], 0.0), v);
                    const double p = outflow[at(i)] / K, q = ks / K;
                    m = std::fmin(q * (e * old_part / (q + p * (1.0 - e)) +
                                       e_new * (v - old_part) / (q + p * (1.0 - e_new))),
                                  v);
                }
            }
            r.suspended[at(i)][k] -= m;
            r.deposited[at(i)][k] += m;
        }
    }
}

// One direction of the transport stage for cell i and neighbour j across their
// face: the face's flow and slope, the upstream cell's depth and parameters.
struct direction_arrays {
    const int *neighbour;
    const double *flow;     // m3/s across the face to the neighbour
    const double *slope;    // ground slope towards the neighbour
    double *capacity;       // per cell, of the source
    bool x_stage;
};

// Per-cell inputs of the transport stage (entries 1..N).
struct transport_inputs {
    const double *depth, *a, *b, *c, *E;
    int method;
    int step;
};

void transport_direction(sediment_record &r, const transport_inputs &in, const direction_arrays &d,
                         int i, double dt, double dx) {
    const int j = d.neighbour[i];
    if (j < 1) return;
    const double q = d.flow[i];
    const int s = q < 0.0 ? j : i, t = q < 0.0 ? i : j;
    const double hs = in.depth[s];
    // The capacity of a still or dry face is 0 before its slope is needed.
    const double unit_q = q / dx;
    double tc = 0.0;
    if (!(std::fabs(unit_q) < 1e-6 || hs <= 1e-16)) {
        const double S = d.slope[i] - (in.depth[j] - in.depth[i]) / dx + 1e-20;
        tc = transport_capacity(in.method, r, s, S, hs, unit_q, dt, dx, in.a[s], in.b[s],
                                         in.c[s], in.E[s]);
    }
    d.capacity[s] = tc;
    // The rate as the step forms it: |q|^2 / (h |q|) / dx^2 where h |q| has a reciprocal.
    const double aq = std::fabs(q);
    const double rate = !(hs > 1e-16) ? 0.0
                        : hs * aq > 1e-200 ? aq * aq * (1.0 / (hs * aq)) * (1.0 / (dx * dx))
                                           : aq * (1.0 / (dx * dx)) / hs;
    face_water_shares(r, s, hs, rate, dt);
    carry_with_water(r, s, transfer_sink{t, nullptr}, tc, dt, in.step,
                     d.x_stage ? share_message::pt1 : share_message::pt4);
}

// The soil that the outlet cell's outflow carries off the grid: capacity with
// the outlet slope, limited by what the cell holds.
void outlet_sediment(model_state &st, int method, double dt, double dx) {
    sediment_record &r = st.sediment;
    for (int k = 1; k <= r.class_count; ++k) r.outlet_rate[at(k)] = 0.0;
    const int o = st.outlet_cell;
    if (st.chan_explicit || o < 1 || o > st.cell_count) return;
    const double q = st.outlet_discharge;
    const double tc = transport_capacity(
        method, r, o, st.outlet_slope, st.depth[at(o)], q / dx, dt, dx,
        value_or(r.transport_coeff, o, 0.0), value_or(r.transport_exponent, o, 0.0),
        value_or(r.critical_stream_power, o, 0.0), value_or(r.transport_factor, o, 0.0));
    if (!(q > 0.0) || tc == 0.0) return;
    array_1d<double> &step_out = r.outlet_rate;  // holds the volumes until divided below
    const double h = st.depth[at(o)];
    face_water_shares(r, o, h, h > 1e-16 ? q / (h * dx * dx) : 0.0, dt);
    carry_with_water(r, o, transfer_sink{0, &step_out}, tc, dt, st.step_number, share_message::pt1);
    for (int k = 1; k <= r.class_count; ++k) {
        r.outlet_volume[at(k)] += step_out[at(k)];
        step_out[at(k)] /= dt;
    }
}

void write_outputs(sediment_record &r, int cells) {
    const int nc = r.class_count;
    for (int i = 1; i <= cells; ++i) {
        const std::size_t c = at(i);
        if (!r.ov_qsmax.empty()) {
            double sum = 0.0;
            for (int k = 1; k <= nc; ++k) sum += r.ov_qsmax[c][at(k)];
            r.ov_qsmax[c][0] = sum;
        }
        if (!r.ov_qsvol.empty()) {
            double sum = 0.0;
            for (std::size_t k = 0; k <= r.ov_qsvol.cols(); ++k) r.ov_qsvol[c][k] = 0.0;
            for (int k = 1; k <= nc; ++k) {
                r.ov_qsvol[c][at(k)] = r.deposited[c][at(k)] + r.eroded[c][at(k)];
                sum += r.ov_qsvol[c][at(k)];
            }
            r.ov_qsvol[c][0] = sum;
        }
        if (!r.ov_qsconc.empty()) {
            double sum = 0.0;
            for (std::size_t k = 0; k <= r.ov_qsconc.cols(); ++k) r.ov_qsconc[c][k] = 0.0;
            for (int k = 1; k <= nc; ++k) {
                r.ov_qsconc[c][at(k)] = r.suspended[c][at(k)];
                sum += r.suspended[c][at(k)];
            }
            r.ov_qsconc[c][0] = sum;
        }
    }
}

void check_values(const sediment_record &r, int cells) {
    for (int i = 1; i <= cells; ++i) {
        const std::size_t c = at(i);
        const row_ref<const double> sus = r.suspended[c], ero = r.eroded[c], dep = r.deposited[c];
        bool printed = false;
        for (int k = 1; k <= r.class_count; ++k) {
            if (std::isnan(sus[at(k)])) {
                std::printf("PT 3 suspended soil particle %2d=Nan at grid %d\n", k, i);
                printed = true;
            }
            if (std::isnan(ero[at(k)])) {
                std::printf("PT 3 eroded soil particle %2d=Nan at grid %d\n", k, i);
                printed = true;
            }
            if (std::isnan(dep[at(k)])) {
                std::printf("PT 3 deposited soil particle %2d=Nan at grid %d\n", k, i);
                printed = true;
            }
        }
        if (printed) std::fflush(stdout);
    }
}

bool erosion_work_ready(model_state &st) {
    sediment_record &r = st.sediment;
    const int n = st.cell_count, nc = r.class_count;
    if (!make_work(r.x_capacity, n) || !make_work(r.y_capacity, n)) return false;
    if (!make_work(outflow, n) || !make_work(water_share, nc)) return false;
    if (!make_work(r.loose_arrived, n) || !make_work(r.loose_arrived_before, n)) return false;
    if (start.empty() || start.rows() < at(n) || start.cols() < at(nc))
        if (alloc_2d_double(start, n, nc, "start") != 0) return false;
    if (covers(r.settling_velocity, nc)) return true;
    if (!make_work(r.settling_velocity, nc)) return false;
    for (int k = 1; k <= nc; ++k) {
        const double d = r.classes[at(k)].diameter / 1000.0;
        r.settling_velocity[at(k)] = grain_fall_velocity(d, 16.1865, r.viscosity > 0.0 ? r.viscosity : 1e-6);
    }
    return true;
}

// exp(1 - h / dm) for h > dm, 0 where it would underflow to 0 (below -746), else 1.
double damping(double dm, double h) {
    if (!(h > dm)) return 1.0;
    const double x = 1.0 - h / dm;
    return x < -746.0 ? 0.0 : std::exp(x);
}

// The powers of one rain intensity that splash needs (formed once for a run of
// cells with the same rate).
struct splash_powers {
    double rain = 0.0;         // mm/h, > 0
    double alpha = 0.0, beta = 0.0;
    double drop = 0.0;         // median drop diameter D_m (m)
    double intensity = 0.0;    // i^beta
};

splash_powers powers_of(double i) {
    splash_powers p;
    p.rain = i;
    splash_coefficients(i, p.alpha, p.beta);
    p.drop = 0.00124 * std::pow(i, 0.182);
    p.intensity = std::pow(i, p.beta);
    return p;
}

double splash_detachment(sediment_record &r, int cell, const splash_powers &p, double h,
                         double splash_coeff, double dt, double dx) {
    const double d = damping(p.drop, h) * splash_coeff * p.alpha * p.intensity * dt * dx * dx /
                     sediment_density;
    return detach(r, cell, d, false);
}

// x^B; B = 1 (the default exponent) gives x itself, as the library's pow does.
double power_of(double x, double B) { return B == 1.0 ? x : std::pow(x, B); }

double transport_capacity(int method, const sediment_record &r, int cell, double S,
                                   double h, double q, double dt, double dx, double a, double b,
                                   double c, double E) {
    if (std::fabs(q) < 1e-6 || h <= 1e-16) return 0.0;
    const double V = q / h;
    const double vs = std::fabs(V * S);
    if (c > vs || vs <= 0.0) return 0.0;
    const double F = (vs - c) / vs;
    const double tau = unit_weight_water * h * std::fabs(S);
    const double omega = tau * std::fabs(V);
    if (method == 1) {
        double rate = 0.0;
        const double grade = std::pow(h * std::fabs(S), 1.5);
        const row_ref<const double> fraction = r.fraction[at(cell)];
        for (int k = 1; k <= r.class_count; ++k) {
            const sediment_class &cl = r.classes[at(k)];
            const double g1 = cl.specific_gravity - 1.0;
            const double d = cl.diameter / 1000.0;
            if (g1 == 0.0 || d <= 0.0) continue;
            rate += fraction[at(k)] * 0.05 * dx * V * V * grade /
                    (g1 * g1 * d * std::sqrt(9.81));
        }
        return rate * dt;
    }
    double rate = 1.0;
    switch (method) {
    case 2: rate = 25500.0 * 1000.0 * std::pow(std::fabs(S), 1.6667) * std::pow(std::fabs(q), 2.035); break;
    case 3: rate = a * std::pow(omega, b); break;
    case 4: rate = a * std::pow(std::pow(omega, 1.5), b); break;
    case 5: rate = a * std::pow(vs, b); break;
    case 6: rate = a * std::pow(tau, b); break;
    default: break;
    }
    return rate * E * F * dt * dx / sediment_density;
}

double detach_by_flow(sediment_record &r, int cell, double h, double S, double A, double B,
                       double /*critical*/, double dt, double dx) {
    if (!(h > 0.0) || !(S > 0.0)) return 0.0;
    const double d = A * power_of(unit_weight_water * h * S, B) * dt * dx * dx / sediment_density;
    return detach(r, cell, d, true);
}

}  // namespace

void overland_erosion(model_state &st, double dt, double dx, double /*viscosity*/) {
    sediment_record &r = st.sediment;
    const int n = st.cell_count, nc = r.class_count;
    if (n < 1 || nc < 1 || !(dt > 0.0) || r.deposited.empty() || r.detachment_share.empty()) return;
    if (!covers(st.depth, n) || !covers(st.discharge_x, n) || !covers(st.discharge_y, n) ||
        !covers(st.right, n) || !covers(st.down, n) || !covers(st.x_slope, n) ||
        !covers(st.y_slope, n))
        return;
    for (const array_1d<double> *a : {&r.transport_coeff, &r.transport_exponent,
                                      &r.critical_stream_power, &r.transport_factor})
        if (!covers(*a, n)) return;
    if (!erosion_work_ready(st)) return;
    const int method = r.transport_option;

    // The soil in the water at the step's start, and the rates at which the
    // step's flow takes each cell's water.
    for (int i = 1; i <= n; ++i)
        for (int k = 1; k <= nc; ++k) start[at(i)][at(k)] = r.suspended[at(i)][at(k)];
    for (int i = 0; i <= n; ++i) outflow[at(i)] = 0.0;
    for (int i = 1; i <= n; ++i) {
        if (st.right[at(i)] > 0) outflow[at(st.discharge_x[at(i)] < 0.0 ? st.right[at(i)] : i)] += std::fabs(st.discharge_x[at(i)]);
        if (st.down[at(i)] > 0) outflow[at(st.discharge_y[at(i)] < 0.0 ? st.down[at(i)] : i)] += std::fabs(st.discharge_y[at(i)]);
    }
    if (!st.chan_explicit && st.outlet_cell >= 1 && st.outlet_cell <= n && st.outlet_discharge > 0.0)
        outflow[at(st.outlet_cell)] += st.outlet_discharge;
    for (int i = 1; i <= n; ++i)
        outflow[at(i)] = st.depth[at(i)] > 1e-16 ? outflow[at(i)] * (1.0 / (dx * dx)) / st.depth[at(i)] : 0.0;

    // Detachment.
    const double *depth = st.depth.data(), *qxs = st.discharge_x.data(), *qys = st.discharge_y.data();
    const double *sx0 = st.x_slope.data(), *sy0 = st.y_slope.data();
    const int *right = st.right.data(), *down = st.down.data();
    const bool rain_given = covers(st.step_rain_rate, n);
    splash_powers powers;  // of the last rate met; uniform rain forms them once
    for (int i = 1; i <= n; ++i) {
        const double h = depth[i];
        const double rain = rain_given ? st.step_rain_rate[at(i)] : 0.0;
        if (rain > 0.0) {
            if (rain != powers.rain) powers = powers_of(rain);
            splash_detachment(r, i, powers, h, positive_or(r.splash_coeff, i, 60.0), dt, dx);
        }
        // Flow detachment where water flows (the slopes only there).
        const double qx = qxs[i], qy = qys[i];
        if (!(qx * qx + qy * qy > 0.0 && h > 0.0)) continue;
        const int jx = right[i], jy = down[i];
        const double sx = jx > 0 ? sx0[i] - (depth[jx] - h) / dx + 1e-20 : 0.0;
        const double sy = jy > 0 ? sy0[i] - (depth[jy] - h) / dx + 1e-20 : 0.0;
        const double slope = std::sqrt(sx * sx + sy * sy);
        if (slope > 0.0) {
            const double critical = std::fmax(value_or(r.critical_shear, i, 0.0), 0.0);
            detach_by_flow(r, i, h, slope, positive_or(r.detachment_coeff, i, 2e-5),
                            positive_or(r.shear_exponent, i, 1.0), critical, dt, dx);
        }
    }

    // Transport, x then y, cell by cell, then settling.
    const transport_inputs in{depth, r.transport_coeff.data(), r.transport_exponent.data(),
                              r.critical_stream_power.data(), r.transport_factor.data(), method,
                              st.step_number};
    const direction_arrays x{right, qxs, sx0, r.x_capacity.data(), true};
    const direction_arrays y{down, qys, sy0, r.y_capacity.data(), false};
    for (int i = 1; i <= n; ++i) {
        if (!r.ov_qsmax.empty())
            for (std::size_t k = 0; k <= r.ov_qsmax.cols(); ++k) r.ov_qsmax[at(i)][k] = 0.0;
        transport_direction(r, in, x, i, dt, dx);
        transport_direction(r, in, y, i, dt, dx);
    }
    settle_all(r, depth, n, dt);
    outlet_sediment(st, method, dt, dx);
    for (int i = 0; i <= n; ++i) {
        r.loose_arrived_before[at(i)] = r.loose_arrived[at(i)];
        r.loose_arrived[at(i)] = 0.0;
    }

    if (!r.ov_qsmax.empty() || !r.ov_qsvol.empty() || !r.ov_qsconc.empty()) write_outputs(r, n);
    check_values(r, n);
}

}  // namespace reference
