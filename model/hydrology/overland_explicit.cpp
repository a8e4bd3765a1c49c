// Explicit overland flow scheme: for every cell the unit discharge across its
// right and down faces by Manning's law, with a step control that divides the
// step by 3 when a face fails the celerity (Courant number), height or depth check. Called by
// step_overland_flow for scheme 1 (through route_overland_explicit).
#include "model/hydrology/overland_explicit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/core/errors.h"
#include "model/hydrology/overland_boundaries.h"
#include "model/hydrology/overland_explicit_chunks.h"
#include "model/core/model_state.h"
#include "model/core/thirds_powers.h"

namespace {

constexpr double five_thirds = 5.0 / 3.0;
constexpr double outlet_exponent = 1.666667;
constexpr double smallest_step = 0.005;   // s: no reduction below this step
constexpr int max_reductions = 5;         // per call
constexpr int calls_with_reduced_step = 4;
constexpr double max_face_courant = explicit_max_face_courant;

// One direction of a sweep: x uses the right face, y the down face.
struct direction {
    char name;                      // 'x' or 'y'
    int dike_bit;                   // bit of the cell's dike code that closes the face
    row_ref<const int> neighbour;
    row_ref<double> q;
};

direction x_direction(overland_grid &g) { return {'x', 2, g.right, g.qx}; }
direction y_direction(overland_grid &g) { return {'y', 4, g.down, g.qy}; }

// Bed slope of face i -> k, positive downhill toward k: the same division as the
// slopes that the set-up keeps for other processes, so the values are the same.
inline double face_bed_slope(const overland_grid &g, int i, int k) {
    return (g.z[at(i)] - g.z[at(k)]) / g.dx;
}

// Manning unit discharge (m2/s) with sign: positive from the cell toward its
// neighbour.
inline double manning(double sf, double depth, double roughness) {
    const double q = std::sqrt(std::fabs(sf)) / roughness * std::pow(depth, five_thirds);
    return sf >= 0.0 ? q : -q;
}

// Friction slope of face i -> k from the bed slope and the depths.
inline double face_slope(const overland_grid &g, double bed_slope, int i, int k) {
    return bed_slope - (g.h[at(k)] - g.h[at(i)]) / g.dx + 1e-30;
}

// Face of a wetland cell i (record of i only; the neighbour's own record is not
// used). Flow from a non-wetland neighbour into i, which the wetland rules leave
// open, is Manning flow by the neighbour's depth above its retention.
double wetland_face(const overland_grid &g, double bed_slope, int i, int k) {
    const wetland_face_values w = wetland_values(g, g.wetland_id[at(i)]);
    const bool k_wetland = g.wetland_id[at(k)] > 0;
    double sf = face_slope(g, bed_slope, i, k);
    double d;
    if (std::fabs(sf) < 1e-20) {
        sf = 1e-20;
        d = g.h[at(i)] - w.layer_depth;
    } else if (sf >= 0.0) {
        d = g.h[at(i)] - w.layer_depth;
    } else {
        d = k_wetland ? g.h[at(k)] - w.layer_depth : g.h[at(k)] - retention_at(g, k);
    }
    if (d <= 0.0) {
        if (sf >= 0.0) return sf * g.h[at(i)] * w.seepage;
        return k_wetland ? sf * g.h[at(k)] * w.seepage : 0.0;
    }
    if (!k_wetland) return manning(sf, d, roughness_at(g, k));
    const double seep = w.layer_depth * sf * w.seepage;
    const double above = (sf >= 0.0 ? g.h[at(i)] : g.h[at(k)]) - w.layer_depth;
    const double qm = manning(sf, above, w.roughness);
    const double transition = w.transition_depth;
    // Above the transition depth (or without one) the flow is fully Manning.
    if (!(transition > 0.0) || above > transition) return qm + seep;
    const double ql = above * sf * w.vegetation;
    const double share = above / transition;
    return qm * share + (1.0 - share) * ql + seep;
}

// Face between a land cell and a stream cell: the stream cell's level is its
// water surface. Land water above retention flows into a lower stream; a stream
// standing above the land's ground spills onto it by the depth above that ground.
double stream_face(const overland_grid &g, int i, int k) {
    const bool i_stream = is_stream_cell(g, i);
    const int land = i_stream ? k : i;
    const int stream = i_stream ? i : k;
    const double land_level = g.z[at(land)] + g.h[at(land)];
    const double water = g.stream_level[at(g.stream_id[at(stream)])];
    double sf = (land_level - water) / g.dx;  // positive from land to stream
    if (std::fabs(sf) < 1e-20) return 0.0;
    const double depth = sf > 0.0 ? g.h[at(land)] - retention_at(g, land) : water - g.z[at(land)];
    if (!(depth > 0.0)) return 0.0;
    double q = manning(sf, depth, roughness_at(g, land));  // land -> stream positive
    return i_stream ? -q : q;
}

// A standing-water face moves at most a quarter of its level gap in one sub-step
// (overland_boundaries.h), and so does every face once the step control has
// given up (`hold_all`); `held` counts the faces held. Result: the transfer.
inline double limit_to_level_gap(const overland_grid &g, int i, int k, double transfer, long long &held,
                                 bool hold_all = false) {
    const double gap = (g.z[at(i)] + g.h[at(i)]) - (g.z[at(k)] + g.h[at(k)]);
    const double limit = level_gap_share * std::fabs(gap);
    if (std::isnan(transfer) || std::fabs(transfer) <= limit ||
        !(hold_all || standing_face(gap, g.z[at(i)] - g.z[at(k)], std::max(g.h[at(i)], g.h[at(k)]))))
        return transfer;
    ++held;
    return transfer >= 0.0 ? limit : -limit;
}

// True when a face of flowing water moves more than explicit_flowing_share of its
// level gap, the depths h given (by cell number).
inline bool beyond_level_gap(const overland_grid &g, const double *h, int i, int k, double transfer) {
    const double gap = (g.z[at(i)] + h[i]) - (g.z[at(k)] + h[k]);
    return std::fabs(transfer) > explicit_flowing_share * std::fabs(gap) &&
           !standing_face(gap, g.z[at(i)] - g.z[at(k)], std::max(h[i], h[k]));
}
inline bool beyond_level_gap(const overland_grid &g, int i, int k, double transfer) {
    return beyond_level_gap(g, g.h.data(), i, k, transfer);
}

// The celerity check's Courant number of a face that moves big_h (m) from the
// depths h: the kinematic celerity 5/3 |q| / d of the donor cell's depth d times
// step / dx (0 across a stream cell's face).
inline double face_courant(const double *h, int i, int k, double big_h, bool stream_face) {
    const double donor_depth = big_h > 0.0 ? h[i] : h[k];
    return big_h != 0.0 && donor_depth > 0.0 && !stream_face ? five_thirds * std::fabs(big_h) / donor_depth : 0.0;
}

// The face check's verdict on a face i -> k that moves big_h (m) from the depths h:
// 0 it passes; 1 its Courant number is at its limit or it moves 6 cm or more (where
// the level-gap limit would otherwise hold back the flow of a long step); 2 it
// changes a height by more than 10 cm; 3 its donor would not hold the water it
// gives (checked first, since a face that would empty its donor also fails the
// Courant number); 4 flowing water moves beyond its share of the level gap. Every
// variant checks its land faces alike.
inline int face_failure(const overland_grid &g, const double *h, int i, int k, double big_h, bool beyond_gap,
                        bool stream_face) {
    const double u = face_courant(h, i, k, big_h, stream_face);
    const int donor = big_h > 0.0 ? i : k;
    const double rest = big_h > 0.0 ? h[i] - big_h : h[k] + big_h;
    if (big_h != 0.0 && rest < -0.0001 && !is_stream_cell(g, donor)) return 3;
    if (u >= max_face_courant || std::fabs(big_h) >= 0.06) return 1;
    if (std::fabs(big_h) > 0.1) return 2;
    return beyond_gap ? 4 : 0;
}

struct explicit_call {
    overland_grid &g;
    explicit_step_control &c;
    const bool stream_variant;
    double work;                    // working step (s)
    int reductions = 0;
    bool continue_anyway = false;
    bool failure_reported = false;
    long long held = 0;  // standing-water faces held in the sub-steps of this attempt
    double step = 0.0;   // the step of the call (s)
    bool stopped = false;  // the run ends: the step control cannot meet the level-gap limit
    // The one pass: the survey of its last sub-step (pass_result), sound when it
    // ran and found no depth that is not a number.
    long long survey_wet = 0;
    bool survey_flows = false, survey_sound = false;
    double drained = 0.0;  // the outlet's drain in the accepted sub-steps (m)
};

// The outlet cell's drain over `step` seconds from `depth` by its free-outflow law,
// q = dx sqrt(S) h^(5/3) / n (m of depth). Like a face, it is taken from the depth
// at the start of the (sub-)step, and its Courant number 5/3 x drain / depth is held
// below the faces' limit by cutting the step.
double outlet_loss(const overland_grid &g, double depth, double step) {
    if (g.channel_explicit || g.outlet <= 0 || !(depth > 0.0) || !(g.outlet_slope > 0.0)) return 0.0;
    return step * std::sqrt(g.outlet_slope) * std::pow(depth, outlet_exponent) / (roughness_at(g, g.outlet) * g.dx);
}

// The drain taken: never more than the cell holds (a step within the outlet's
// Courant limit drains at most 3/5 of it; only a step past the limit, run on as a
// face would be, can reach the whole).
double outlet_taken(const overland_grid &g, double depth, double step) {
    return std::min(outlet_loss(g, depth, step), depth);
}

// The outlet's number against the limit of the faces (max_face_courant): its own
// Courant number, and its drawdown against the level gaps of the faces that run
// into it. The outlet drains at the start of a (sub-)step and its neighbours'
// faces then see the drained cell: where the drawdown outgrows the level gap
// that drives a face into the outlet, that face runs for the whole step on a gap
// the cell has at no time level, the outlet comes back fuller than a shorter
// step leaves it, and the drain and its faces ring from step to step. So the
// drawdown, like a face's transfer, may take no more than explicit_flowing_share
// of the level gap of any wet face that runs into the outlet (a gap of at least
// standing_tolerance).
double outlet_courant(const overland_grid &g, double depth, double step) {
    if (!(depth > 0.0)) return 0.0;
    const double loss = outlet_loss(g, depth, step);
    double u = five_thirds * loss / depth;
    const int o = g.outlet;
    const double level = g.z[at(o)] + depth;
    const int bits[4] = {2, 4, 8, 1};
    const row_ref<const int> tables[4] = {g.right, g.down, g.left, g.up};
    for (int t = 0; t < 4; ++t) {
        const int k = tables[t].data() ? tables[t][at(o)] : 0;
        if (k == 0 || (g.dikes_on && (g.dike[at(o)] & bits[t]))) continue;
        const double gap = g.z[at(k)] + g.h[at(k)] - level;
        if (!(gap > 0.0) || !(g.h[at(k)] > retention_at(g, k))) continue;
        u = std::max(u, max_face_courant * loss / (explicit_flowing_share * std::max(gap, standing_tolerance)));
    }
    return u;
}

bool may_divide_step(const explicit_call &call) {
    return call.work > smallest_step && call.reductions < max_reductions;
}

// Divides the working step by three, for this call and the next few; false when
// it may be divided no more.
bool divide_step(explicit_call &call) {
    if (!may_divide_step(call)) return false;
    if (!call.g.quiet) std::printf(" *Changing overland time step to %4.2lf seconds...\n", call.work / 3.0);
    call.work /= 3.0;
    call.c.reduced_step = call.work;
    call.c.reduced_count = calls_with_reduced_step;
    ++call.reductions;
    return true;
}

// At a step that may be shortened no more: false when the outlet drains past its
// limit `u` but within what it holds (as a face may run on past its limit);
// otherwise the run stops, naming the step it needs, and the result is true.
bool stop_for_outlet(explicit_call &call, double depth, double step, double u) {
    if (outlet_loss(call.g, depth, step) < depth) return false;
    const double needed = step / u;
    std::printf("The outlet cell %d drains more water than it holds even in steps of %.4lf s: it needs\n"
                "steps of %.4lf s or less. Reduce TIMESTEP (now %.4lf s) to %.4lf s or less and try again.\n",
                call.g.outlet, step, needed, call.step, needed);
    raise_printed_error();
    call.stopped = true;
    return true;
}

// True when the outlet's Courant number over `step` reaches the limit and the
// working step was divided by three (with the cut's messages), or when the step
// may be divided no more and the drain would take more than the cell holds: the
// run then stops, naming the step it needs.
bool reduce_for_outlet(explicit_call &call, double depth, double step) {
    const double u = outlet_courant(call.g, depth, step);
    if (u < max_face_courant) return false;
    if (!may_divide_step(call)) return stop_for_outlet(call, depth, step, u);
    if (!call.g.quiet) {
        if (!call.failure_reported) std::printf("\n");
        call.failure_reported = true;
        std::printf("  ]outlet:_U_%2.4lf dt:%4.2lf j:%d\n    -> Cell Exceded Celerity Check\n", u, step, call.g.outlet);
    }
    return divide_step(call);
}

// The outlet drains at the start of a sub-step of the separate-sweep variants,
// from the depth the faces then start from; true when its
// Courant number asks for a shorter step (the call restarts) or stops the run.
bool drain_at_substep_start(explicit_call &call, double step) {
    overland_grid &g = call.g;
    if (g.channel_explicit || g.outlet <= 0) return false;
    double &h = g.h[at(g.outlet)];
    if (!call.continue_anyway && reduce_for_outlet(call, h, step)) return true;
    const double loss = outlet_taken(g, h, step);
    h -= loss;
    call.drained += loss;
    return false;
}

// The face check; true when the call must restart from the saved depths.
bool check_face(explicit_call &call, const direction &dir, int i, int k, double q,
                double step, bool beyond_gap = false) {
    overland_grid &g = call.g;
    const double big_h = q * step / g.dx;
    const bool stream_face_here = call.stream_variant && (is_stream_cell(g, i) || is_stream_cell(g, k));
    const double u = face_courant(g.h.data(), i, k, big_h, stream_face_here);
    const int donor = big_h > 0.0 ? i : k;
    const double rest = big_h > 0.0 ? g.h[at(i)] - big_h : g.h[at(k)] + big_h;
    const int kind = face_failure(g, g.h.data(), i, k, big_h, beyond_gap, stream_face_here);
    if (kind == 0) return false;

    if (!g.quiet) {
        if (!call.failure_reported) std::printf("\n");
        call.failure_reported = true;
        if (kind == 1) {
            std::printf("  ]%c:_U_%2.4lf H%2.4lf Q:%4.2lf dt:%4.2lf j:%d\n", dir.name, u, big_h, q,
                        step, i);
            std::printf("    -> Cell Exceded Celerity Check\n");
        } else if (kind == 2) {
            std::printf("  ]%c:U%2.4lf _H_%2.4lf Q:%4.2lf dt:%4.2lf j:%d\n", dir.name, u, big_h, q,
                        step, i);
            std::printf("    -> Cell Exceeded Max Height Change\n");
        } else if (kind == 3) {
            std::printf("  ]%c: h+dh < 0.00   (h+dh=%lf)  j:%d\n", dir.name, rest, donor);
            std::printf("    -> Outflow Exceeded Water Depth\n");
        } else {
            std::printf("  ]%c:U%2.4lf H%2.4lf Q:%4.2lf dt:%4.2lf j:%d\n", dir.name, u, big_h, q, step, i);
            std::printf("    -> Cell Exceeded a Third of its Level Gap\n");
        }
    }
    if (divide_step(call)) return true;
    if (kind == 4) {
        // Flowing water past the stability limit even at the shortest step.
        const double gap = (g.z[at(i)] + g.h[at(i)]) - (g.z[at(k)] + g.h[at(k)]);
        const double needed = call.work * explicit_flowing_share * std::fabs(gap) / std::fabs(big_h);
        std::printf("Overland flow across the face of grid cell %d moves more than a third of its\n"
                    "level gap even in steps of %.4lf s: it needs steps of %.4lf s or less.\n"
                    "Reduce TIMESTEP (now %.4lf s) to %.4lf s or less and try again.\n",
                    i, call.work, needed, call.step, needed);
        raise_printed_error();
        call.stopped = true;
        return true;
    }
    if (call.work > smallest_step && !g.quiet)
        std::printf(" *Time step to small to divide, continuing with current time step\n");
    call.continue_anyway = true;
    return false;
}

// True when cell i is one of the cells near the outlet (sorted).
inline bool is_near(const std::vector<int> *near, int i) {
    return near && i >= near->front() && i <= near->back() && std::binary_search(near->begin(), near->end(), i);
}

// Face i -> k of the base and stream-cell variants over `step` seconds from the
// depths g.h. Result: the transfer (m); q takes the unit discharge (m2/s),
// beyond_gap whether flowing water moves beyond its share of the level gap, and
// stream whether the face touches a stream cell.
double sweep_face(explicit_call &call, int i, int k, double step, double &q, bool &beyond_gap, bool &stream) {
    overland_grid &g = call.g;
    stream = call.stream_variant && (is_stream_cell(g, i) || is_stream_cell(g, k));
    if (stream) {
        q = (is_stream_cell(g, i) && is_stream_cell(g, k)) ? 0.0 : stream_face(g, i, k);
    } else if (g.wetlands_on && g.wetland_id[at(i)] > 0) {
        q = wetland_face(g, face_bed_slope(g, i, k), i, k);
    } else if (g.h[at(i)] < retention_at(g, i)) {
        q = 0.0;
    } else {
        double sf = face_slope(g, face_bed_slope(g, i, k), i, k);
        if (std::fabs(sf) < 1e-20) sf = 1e-20;
        const double d = (sf >= 0.0 ? g.h[at(i)] : g.h[at(k)]) - retention_at(g, i);
        q = d > 0.0 ? manning(sf, d, roughness_at(g, i)) : 0.0;
    }
    double transfer = q * step / g.dx;
    beyond_gap = false;
    if (!stream) {
        transfer = limit_to_level_gap(g, i, k, transfer, call.held, call.continue_anyway);
        q = transfer * g.dx / step;
        beyond_gap = beyond_level_gap(g, i, k, transfer);
    }
    return transfer;
}

// The stream-cell variant lifts a negative depth of cell i to zero and books the
// water added.
inline void lift_negative_depth(overland_grid &g, int i) {
    if (g.h[at(i)] >= 0.0) return;
    if (g.negative_depth_volume) *g.negative_depth_volume += -g.h[at(i)] * g.dx * g.dx;
    g.h[at(i)] = 0.0;
}

// True when face i -> k belongs to the fine region `fine` of the separate
// sweeps: one end is in it, and the other is in it, a stream cell (whose level
// holds through the call) or `near` the outlet.
inline bool fine_sweep_face(const overland_grid &g, const std::vector<bool> *fine, const std::vector<int> *near,
                            int i, int k) {
    if (!fine) return false;
    const bool fi = (*fine)[at(i)], fk = (*fine)[at(k)];
    return (fi || fk) && (fi || is_stream_cell(g, i) || is_near(near, i)) &&
           (fk || is_stream_cell(g, k) || is_near(near, k));
}

// One sweep of the base and stream-cell variants; true when the call must
// restart after a step reduction. Without `book` the transfers are only
// checked, not added to the depth changes. The faces between two cells of
// `near`, when given, are left to the outlet's own sub-steps, those of the fine
// region `fine` to its own; with `failing` given, the cells of the failing
// faces go there and the sweep goes on.
bool sweep(explicit_call &call, const direction &dir, double step, bool book = true,
           const std::vector<int> *near = nullptr, const std::vector<bool> *fine = nullptr,
           std::vector<int> *failing = nullptr) {
    overland_grid &g = call.g;
    for (int i = 1; i <= g.cells; ++i) {
        if (call.stream_variant && !(fine && (*fine)[at(i)])) lift_negative_depth(g, i);
        const int k = dir.neighbour[at(i)];
        if (k == 0 || (g.dikes_on && (g.dike[at(i)] & dir.dike_bit))) continue;
        if (is_near(near, i) && is_near(near, k)) continue;
        if (fine_sweep_face(g, fine, near, i, k)) continue;
        double q;
        bool beyond_gap, stream;
        const double transfer = sweep_face(call, i, k, step, q, beyond_gap, stream);
        dir.q[at(i)] = q;
        if (dir.name == 'y' && std::isnan(transfer))
            std::printf("uh oh...   dhh[%d]: %lf\n", i, transfer);
        if (book) {
            g.dh[at(i)] -= transfer;
            g.dh[at(k)] += transfer;
        }
        if (failing) {
            if (std::isnan(transfer) || face_failure(g, g.h.data(), i, k, transfer, beyond_gap, stream) != 0) {
                failing->push_back(i);
                failing->push_back(k);
            }
        } else if (!call.continue_anyway && check_face(call, dir, i, k, q, step, beyond_gap)) {
            return true;
        }
    }
    return false;
}

// A land-stream face i -> k that moved `volume` (m3, either way) into the
// exchange sums of its stream cell, by the levels of the start of its sub-step.
void book_stream_face(overland_grid &g, int i, int k, double volume) {
    const int land = is_stream_cell(g, i) ? k : i;
    const std::size_t sc = at(g.stream_id[at(is_stream_cell(g, i) ? i : k)]);
    const double land_level = g.z[at(land)] + g.h[at(land)];
    if (land_level > g.stream_level[sc]) {
        g.stream_net[sc] += volume;
        g.stream_in[sc] += volume;
    } else if (land_level < g.stream_level[sc]) {
        g.stream_net[sc] -= volume;
        g.stream_out[sc] += volume;
    }
}

// Land-stream faces of one sub-step into the stream cells' exchange sums; the
// faces of the fine region `fine`, when given, book their own.
void book_stream_faces(overland_grid &g, double step, const std::vector<bool> *fine = nullptr,
                       const std::vector<int> *near = nullptr) {
    for (int i = 1; i <= g.cells; ++i) {
        const int ks[2] = {g.right[at(i)], g.down[at(i)]};
        const double qs[2] = {g.qx[at(i)], g.qy[at(i)]};
        for (int f = 0; f < 2; ++f) {
            const int k = ks[f];
            if (k == 0 || is_stream_cell(g, i) == is_stream_cell(g, k) || fine_sweep_face(g, fine, near, i, k))
                continue;
            book_stream_face(g, i, k, std::fabs(qs[f] * step * g.dx));
        }
    }
}

// The depth changes into the cells (not the stream cells when skipped); the
// cells near the outlet, when given, keep theirs for the outlet's own sub-steps,
// those of the fine region for its own.
void apply_changes(overland_grid &g, bool skip_stream_cells, const std::vector<int> *near = nullptr,
                   const std::vector<bool> *fine = nullptr) {
    for (int i = 1; i <= g.cells; ++i) {
        if (is_near(near, i) || (fine && (*fine)[at(i)])) continue;
        if (!(skip_stream_cells && is_stream_cell(g, i))) g.h[at(i)] += g.dh[at(i)];
        g.dh[at(i)] = 0.0;
    }
}

// A finished sub-step of `step` seconds into the step's face volumes; qx and qy
// hold q_scale times the face discharges in m3/s.
void add_face_volumes(overland_grid &g, explicit_step_control &c, double step, double q_scale) {
    if (!c.keep_step_flows) return;
    const double f = step * q_scale;
    for (int i = 1; i <= g.cells; ++i) {
        c.step_volume_x[at(i)] += g.qx[at(i)] * f;
        c.step_volume_y[at(i)] += g.qy[at(i)] * f;
    }
    ++c.substeps;
}

void clear_face_volumes(overland_grid &g, explicit_step_control &c) {
    if (!c.keep_step_flows) return;
    for (int i = 1; i <= g.cells; ++i) c.step_volume_x[at(i)] = c.step_volume_y[at(i)] = 0.0;
    c.substeps = 0;
}

// ---- The base variant in one pass per sub-step ----
// Over tables numbered row by row (the right neighbour of i is i + 1; the down
// neighbours lie after their cells and rise with the cell number) both sweeps of
// a sub-step share one pass in cell order, and each cell takes its new depth as
// soon as its own two faces are done: every face (i, k) has k > i, so no face of
// the pass reads a depth that the pass has already changed. Each cell's change is
// summed in the order of the two separate sweeps; the down face's transfer into a
// cell waits in a ring of slots (a little more than one row) until the cell is
// reached. The faces are computed in chunks of cells, gathered and tested without
// branches, with the powers d^(5/3) of a chunk in one call: one for each cell
// whose faces both flow away from it, one more for each face that takes the
// neighbour's depth. The discharge is taken back from the transfer only when the
// level-gap limit clips it. A sub-step in which a face may fail its check, or
// moves a transfer that is not a number, is taken back (rebuilt from the saved
// depths) and checked again by the separate sweeps, which report and answer it.

constexpr int chunk_cells = explicit_chunk_cells;

// y[c] = sqrt(|x[c]|) for c < n: the same correctly rounded values as std::sqrt,
// two at a time where the processor has the instruction (std::sqrt in a loop
// keeps the compiler from vectorising it, for the sake of errno).
inline void sqrt_abs_n(const double *x, double *y, int n) {
    int c = 0;
#if defined(__SSE2__)
    const __m128d sign = _mm_set1_pd(-0.0);
    for (; c + 2 <= n; c += 2)
        _mm_storeu_pd(y + c, _mm_sqrt_pd(_mm_andnot_pd(sign, _mm_loadu_pd(x + c))));
#endif
    for (; c < n; ++c) y[c] = std::sqrt(std::fabs(x[c]));
}

#if defined(__SSE2__)
// a where mask is set, else b.
inline __m128d choose(__m128d mask, __m128d a, __m128d b) {
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}
// std::max(a, b) two at a time (b where a < b, else a).
inline __m128d deeper(__m128d a, __m128d b) { return choose(_mm_cmplt_pd(a, b), b, a); }
#endif

// True when the tables allow the one pass; the check and the ring of slots are
// kept for the tables of the last call.
bool row_tables(const overland_grid &g, explicit_step_control &c) {
    if (c.tables_right == g.right.data() && c.tables_down == g.down.data() &&
        c.tables_cells == g.cells)
        return c.tables_fused != 0;
    const int *right = g.right.data(), *down = g.down.data();
    bool fused = g.cells >= 1;
    int last_down = 0, gap = 0;
    for (int i = 1; i <= g.cells; ++i) {
        const int k = down[i];
        fused &= right[i] == 0 || right[i] == i + 1;
        if (k == 0) continue;
        fused &= k > i && k <= g.cells && k > last_down;
        last_down = k;
        gap = std::max(gap, k - i);
    }
    std::size_t ring = 1;
    while (ring <= static_cast<std::size_t>(gap)) ring *= 2;
    // The last slot takes the transfers of closed faces.
    if (fused) c.pending.assign(ring + 1, 0.0);
    c.tables_right = g.right.data();
    c.tables_down = g.down.data();
    c.tables_cells = g.cells;
    c.tables_fused = fused ? 1 : 0;
    return fused;
}

// The variants that run the one pass: no stream cells, wetlands or lakes.
bool one_pass_variant(const overland_grid &g, explicit_step_control &c) {
    return !g.stream_on && !g.lakes_on && !g.wetlands_on && row_tables(g, c);
}

// The check of face i -> k that moved `t` (m) from the depths h, as check_face
// makes it for the base variant. Result: true when the face fails.
bool fails_check(const overland_grid &g, const double *h, int i, int k, double t) {
    return t != 0.0 && face_failure(g, h, i, k, t, beyond_level_gap(g, h, i, k, t), false) != 0;
}

// A face i -> k that moved t (m).
using face_transfer = explicit_step_control::face_move;

struct pass_arrays {
    const double *z, *r, *n;  // r, n: null when every cell has retention r_uniform, roughness n_uniform
    const int *right, *down, *dike;  // dike: null without dikes
    double *qx, *qy;
    double *ring;
    std::size_t mask;  // ring slots 0..mask, slot mask + 1 for closed faces
    double dx;
    double r_uniform, n_uniform;
    bool x_first;
    // When given: per chunk of chunk_cells cells whether one of its faces may
    // fail its check.
    unsigned char *chunk_fail = nullptr;
    // Above 0: the pass only computes the transfers (m) of the faces of the
    // only_len (at most chunk_cells) cells from cell only_first on into tx and
    // ty (by place from only_first) and changes no depth. Every path of the
    // chunk loops gives each cell the same bits wherever its chunk begins.
    int only_first = 0, only_len = 0;
    double *tx = nullptr, *ty = nullptr;
    // When given with chunk_fail: the faces of the chunks where a face may fail
    // that fail their check on the depths the pass reads (two cells a face), and
    // those of the outlet, whose depth the pass reads after its drain, to be
    // checked by the caller on its depth before.
    const overland_grid *grid = nullptr;
    std::vector<int> *failing = nullptr;
    std::vector<face_transfer> *at_outlet = nullptr;
};

// The faces of cells start .. start + len - 1 of the pass that fail their check
// into a.failing and a.at_outlet, from the depths `from` that the pass reads
// (cells start on are unchanged) and the transfers tx, ty by place.
void record_failing_faces(const pass_arrays &a, const double *from, int start, int len, const double *tx,
                          const double *ty) {
    const overland_grid &g = *a.grid;
    for (int c = 0; c < len; ++c) {
        const int i = start + c, code = a.dike ? a.dike[i] : 0;
        const int ks[2] = {(code & 2) ? 0 : a.right[i], (code & 4) ? 0 : a.down[i]};
        const double ts[2] = {tx[c], ty[c]};
        for (int f = 0; f < 2; ++f) {
            const int k = ks[f];
            if (k == 0 || ts[f] == 0.0) continue;  // a face that moves nothing passes
            if (i == g.outlet || k == g.outlet) {
                a.at_outlet->push_back({i, k, ts[f]});
            } else if (fails_check(g, from, i, k, ts[f])) {
                a.failing->push_back(i);
                a.failing->push_back(k);
            }
        }
    }
}

struct pass_result {
    bool may_fail = false;      // a face may fail its check
    bool not_a_number = false;  // a transfer is not a number
    long long held = 0;         // standing-water faces held to a quarter of their level gap
    // The survey of the depths and discharges written, when asked for: the wet
    // cells (depth above 1e-16 m), a face discharge above 1e-16 in size, a depth
    // that is not a number.
    long long wet = 0;
    bool flows = false, depth_nan = false;
};

// The survey of one chunk's cells from i on, while they are in the cache.
inline void survey_chunk(const double *to, const double *qx, const double *qy, int len,
                         pass_result &result) {
    long long wet = 0;
    int flows = 0, nan = 0;
    for (int c = 0; c < len; ++c) {
        const double d = to[c];
        nan |= d != d;
        wet += d > 1e-16;
        flows |= (std::fabs(qx[c]) > 1e-16) | (std::fabs(qy[c]) > 1e-16);
    }
    result.wet += wet;
    result.flows |= flows != 0;
    result.depth_nan |= nan != 0;
}

using chunk_direction = explicit_chunk_direction;

// Transfers and discharges of one direction of a chunk from the powers `p`, from
// cell `first` (even) on; the check folded into the result. Vectorisable: no
// branches.
inline void chunk_transfers(chunk_direction &d, const double *p, const double *own,
                            const double *n, int first, int len, double step_over_dx,
                            double dx_over_step, pass_result &result) {
    // Conservative bounds, so that a face the separate sweeps would fail always
    // sends the sub-step to them (they compute the discharge a few units in the
    // last place differently).
    constexpr double celerity = five_thirds / max_face_courant * (1.0 + 1e-9), shortage = -0.0001 + 1e-12;
    constexpr double moved = 0.06 * (1.0 - 1e-9), gap_bound = explicit_flowing_share / level_gap_share * (1.0 - 1e-9);
    int fail = 0, nan = 0;
    long long held = 0;
    int c = first;
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd(), sign = _mm_set1_pd(-0.0);
    const __m128d sod = _mm_set1_pd(step_over_dx), dos = _mm_set1_pd(dx_over_step);
    const __m128d cel = _mm_set1_pd(celerity), sho = _mm_set1_pd(shortage), hei = _mm_set1_pd(moved);
    const __m128d bound = _mm_set1_pd(gap_bound);
    __m128d failing = zero, not_number = zero;
    for (; c + 2 <= len; c += 2) {
        const __m128d pc = _mm_loadu_pd(p + c);
        const __m128d m = _mm_mul_pd(_mm_div_pd(_mm_load_pd(d.root + c), _mm_loadu_pd(n + c)), pc);
        const __m128d sf = _mm_load_pd(d.sf + c);
        const __m128d signed_m = choose(_mm_cmpge_pd(sf, zero), m, _mm_xor_pd(m, sign));
        const __m128d flows =
            _mm_and_pd(_mm_cmpgt_pd(pc, zero), _mm_cmpneq_pd(_mm_load_pd(d.need + c), zero));
        __m128d q = _mm_and_pd(flows, signed_m);
        __m128d t = _mm_mul_pd(q, sod);
        const __m128d limit = _mm_load_pd(d.limit + c);
        const __m128d stands = _mm_cmpneq_pd(_mm_load_pd(d.stands + c), zero);
        const __m128d clip = _mm_and_pd(stands, _mm_cmpgt_pd(_mm_andnot_pd(sign, t), limit));
        // A flowing face beyond the limit fails the check.
        failing = _mm_or_pd(failing, _mm_andnot_pd(stands, _mm_cmpgt_pd(_mm_andnot_pd(sign, t), _mm_mul_pd(limit, bound))));
        const __m128d clipped = choose(_mm_cmpge_pd(t, zero), limit, _mm_xor_pd(limit, sign));
        q = choose(clip, _mm_mul_pd(clipped, dos), q);
        t = choose(clip, clipped, t);
        held += __builtin_popcount(static_cast<unsigned>(_mm_movemask_pd(clip)));
        const __m128d rest = choose(_mm_cmpgt_pd(t, zero), _mm_sub_pd(_mm_loadu_pd(own + c), t),
                                    _mm_add_pd(_mm_load_pd(d.hk + c), t));
        // Courant number 5/3 |t| / (donor depth) at or above the limit.
        const __m128d donor = choose(_mm_cmpgt_pd(t, zero), _mm_loadu_pd(own + c), _mm_load_pd(d.hk + c));
        failing = _mm_or_pd(failing, _mm_and_pd(_mm_cmpneq_pd(t, zero),
                                                _mm_cmpge_pd(_mm_mul_pd(_mm_andnot_pd(sign, t), cel), donor)));
        failing = _mm_or_pd(failing, _mm_cmpge_pd(_mm_andnot_pd(sign, t), hei));
        failing = _mm_or_pd(failing, _mm_and_pd(_mm_cmpneq_pd(t, zero), _mm_cmplt_pd(rest, sho)));
        not_number = _mm_or_pd(not_number, _mm_cmpunord_pd(t, t));
        _mm_store_pd(d.t + c, t);
        _mm_store_pd(d.q + c, q);
    }
    fail |= _mm_movemask_pd(failing);
    nan |= _mm_movemask_pd(not_number);
#endif
    // Every value is computed before it is chosen, so that the compiler can turn
    // the choices into selects (it keeps arithmetic that may raise a flag out of
    // a conditional arm).
    for (; c < len; ++c) {
        const double m = d.root[c] / n[c] * p[c];
        const double minus_m = -m;
        const double sf = d.sf[c];
        const double signed_m = sf >= 0.0 ? m : minus_m;
        const bool flows = (p[c] > 0.0) & (d.need[c] != 0.0);
        double q = flows ? signed_m : 0.0;
        double t = q * step_over_dx;
        const double limit = d.limit[c], minus_limit = -limit;
        const bool stands = d.stands[c] != 0.0;
        const bool clip = stands & (std::fabs(t) > limit);
        fail |= !stands & (std::fabs(t) > limit * gap_bound);
        const double clipped = t >= 0.0 ? limit : minus_limit;
        const double clipped_q = clipped * dx_over_step;
        q = clip ? clipped_q : q;
        t = clip ? clipped : t;
        held += clip;
        // The face check: Courant number, height change, and the donor's water.
        const double given = own[c] - t, taken = d.hk[c] + t;
        const double rest = t > 0.0 ? given : taken;
        const double donor = t > 0.0 ? own[c] : d.hk[c];
        fail |= ((t != 0.0) & (std::fabs(t) * celerity >= donor)) | (std::fabs(t) >= moved) |
                ((t != 0.0) & (rest < shortage));
        nan |= t != t;
        d.t[c] = t;
        d.q[c] = q;
    }
    result.may_fail |= fail != 0;
    result.not_a_number |= nan != 0;
    result.held += held;
}

// One sub-step of `step` seconds over all cells from the depths `from` into `to`
// (which may be `from`); the face discharges times `q_scale` into qx, qy. `save`,
// when given, takes the depths read.
template <bool dikes>
pass_result one_pass(const pass_arrays &a, int cells, const double *from, double *to,
                     double *save, double step, double q_scale, bool hold_all, bool survey) {
    pass_result result;
    const double dx = a.dx, inv_dx = 1.0 / dx, step_over_dx = step / dx, dx_over_step = dx / step;
    const double *z = a.z, *r = a.r, *n = a.n;
    const int *right = a.right, *down = a.down, *dike = a.dike;
    double *ring = a.ring;
    const std::size_t mask = a.mask;
    const bool one_chunk = a.only_first > 0;
    if (!one_chunk) std::fill(ring, ring + mask + 2, 0.0);
    if (a.failing) {
        a.failing->clear();
        a.at_outlet->clear();
    }
    // Without a retention map every chunk reads this block of the one depth.
    alignas(32) double uniform_r[chunk_cells];
    if (!r) std::fill(uniform_r, uniform_r + chunk_cells, a.r_uniform);
    // Likewise the roughness.
    alignas(32) double uniform_n[chunk_cells];
    if (!n) std::fill(uniform_n, uniform_n + chunk_cells, a.n_uniform);

    const explicit_chunk_inputs in{from, z, right, down, dike, mask, dx, inv_dx};
    // The chunk loops four cells at a time (overland_explicit_chunks.cpp) where
    // the processor has AVX2.
    const bool vector = explicit_chunks_avx2();
    explicit_chunk k;
    chunk_direction &fx = k.fx, &fy = k.fy;
    double *own = k.own, *arg_first = k.arg_first, *arg_y = k.arg_y;
    int *second = k.second, *slot = k.slot;
    alignas(32) double zk_x[chunk_cells], zk_y[chunk_cells];
    alignas(32) double open_xs[chunk_cells], open_ys[chunk_cells];
    alignas(32) double arg_second[chunk_cells];
    alignas(32) double p_first[chunk_cells], p_second[chunk_cells], p_y[chunk_cells];
    double from_left = 0.0;  // transfer of the face (i - 1, i)
    for (int start = one_chunk ? a.only_first : 1; start <= cells; start += chunk_cells) {
        const int len = one_chunk ? a.only_len : std::min(chunk_cells, cells - start + 1);
        const double *hb = from + start;
        const bool failed_before = result.may_fail;
        if (a.chunk_fail) result.may_fail = false;
        // The cells that the four-at-a-time loop gathers and prepares (with
        // their slopes and power arguments): whole fours whose next cell exists.
        const int prepared = vector ? std::min(len, cells - start) & ~3 : 0;
        // Gather: the cell's and its neighbours' depths and elevations.
        for (int c = prepared; c < len; ++c) {
            const int i = start + c;
            const int kx = right[i], ky = down[i];
            const int code = dikes ? dike[i] : 0;
            const bool open_x = (kx != 0) & ((code & 2) == 0);
            const bool open_y = (ky != 0) & ((code & 4) == 0);
            const int jx = open_x ? kx : i, jy = open_y ? ky : i;
            fx.hk[c] = from[jx];
            fy.hk[c] = from[jy];
            zk_x[c] = z[jx];
            zk_y[c] = z[jy];
            open_xs[c] = open_x ? 1.0 : 0.0;
            open_ys[c] = open_y ? 1.0 : 0.0;
            own[c] = hb[c];
            slot[c] = open_y ? static_cast<int>(static_cast<std::size_t>(ky) & mask)
                             : static_cast<int>(mask + 1);
        }
        // The faces' slopes and level gaps, and the power arguments.
        {
            const double *rb = r ? r + start : uniform_r, *zb = z + start;
            int c = 0;
            // The four-at-a-time loop first, where it runs.
            if (prepared > 0) c = explicit_faces_avx2(in, rb, start, prepared, k);
#if defined(__SSE2__)
            {
                const __m128d zero = _mm_setzero_pd(), sign = _mm_set1_pd(-0.0);
                const __m128d vdx = _mm_set1_pd(dx), vinv = _mm_set1_pd(inv_dx);
                const __m128d tiny = _mm_set1_pd(1e-30), flat = _mm_set1_pd(1e-20);
                const __m128d quarter = _mm_set1_pd(level_gap_share), one = _mm_set1_pd(1.0);
                const __m128d half = _mm_set1_pd(0.5), tolerance = _mm_set1_pd(standing_tolerance);
                // standing_face two at a time: 1 where the face stands.
                const __m128d depth_share = _mm_set1_pd(standing_depth_share);
                const auto stands_of = [&](__m128d gap, __m128d drop, __m128d depth) {
                    const __m128d d = _mm_andnot_pd(sign, drop);
                    const __m128d excess = _mm_sub_pd(_mm_mul_pd(depth_share, depth), d);
                    const __m128d edge = _mm_add_pd(_mm_add_pd(_mm_mul_pd(half, d), tolerance),
                                                    choose(_mm_cmpgt_pd(excess, zero), excess, zero));
                    return _mm_and_pd(_mm_cmple_pd(_mm_andnot_pd(sign, gap), edge), one);
                };
                for (; c + 2 <= len; c += 2) {
                    const __m128d hi = _mm_load_pd(own + c), ri = _mm_loadu_pd(rb + c);
                    const __m128d zi = _mm_loadu_pd(zb + c);
                    const __m128d hx = _mm_load_pd(fx.hk + c), hy = _mm_load_pd(fy.hk + c);
                    const __m128d zx = _mm_load_pd(zk_x + c), zy = _mm_load_pd(zk_y + c);
                    __m128d sx = _mm_add_pd(_mm_sub_pd(_mm_div_pd(_mm_sub_pd(zi, zx), vdx),
                                                       _mm_mul_pd(_mm_sub_pd(hx, hi), vinv)),
                                            tiny);
                    __m128d sy = _mm_add_pd(_mm_sub_pd(_mm_div_pd(_mm_sub_pd(zi, zy), vdx),
                                                       _mm_mul_pd(_mm_sub_pd(hy, hi), vinv)),
                                            tiny);
                    sx = choose(_mm_cmplt_pd(_mm_andnot_pd(sign, sx), flat), flat, sx);
                    sy = choose(_mm_cmplt_pd(_mm_andnot_pd(sign, sy), flat), flat, sy);
                    _mm_store_pd(fx.sf + c, sx);
                    _mm_store_pd(fy.sf + c, sy);
                    const __m128d level = _mm_add_pd(zi, hi);
                    const __m128d gap_x = _mm_sub_pd(level, _mm_add_pd(zx, hx));
                    _mm_store_pd(fx.limit + c, _mm_mul_pd(quarter, _mm_andnot_pd(sign, gap_x)));
                    _mm_store_pd(fx.stands + c, stands_of(gap_x, _mm_sub_pd(zi, zx), deeper(hi, hx)));
                    const __m128d gap_y = _mm_sub_pd(level, _mm_add_pd(zy, hy));
                    _mm_store_pd(fy.limit + c, _mm_mul_pd(quarter, _mm_andnot_pd(sign, gap_y)));
                    _mm_store_pd(fy.stands + c, stands_of(gap_y, _mm_sub_pd(zi, zy), deeper(hi, hy)));
                    const __m128d wet = _mm_cmpnlt_pd(hi, ri);  // !(hi < ri)
                    const __m128d open_x = _mm_cmpneq_pd(_mm_load_pd(open_xs + c), zero);
                    const __m128d need_x = _mm_and_pd(open_x, wet);
                    const __m128d open_y = _mm_cmpneq_pd(_mm_load_pd(open_ys + c), zero);
                    const __m128d need_y = _mm_and_pd(open_y, wet);
                    _mm_store_pd(fx.need + c, _mm_and_pd(need_x, one));
                    _mm_store_pd(fy.need + c, _mm_and_pd(need_y, one));
                    const __m128d d_own = _mm_sub_pd(hi, ri);
                    const __m128d away_x = _mm_cmpge_pd(sx, zero), away_y = _mm_cmpge_pd(sy, zero);
                    const __m128d dx_face = choose(away_x, d_own, _mm_sub_pd(hx, ri));
                    const __m128d dy_face = choose(away_y, d_own, _mm_sub_pd(hy, ri));
                    const __m128d first = choose(need_x, dx_face, dy_face);
                    _mm_store_pd(arg_first + c, _mm_and_pd(_mm_cmpgt_pd(first, zero), first));
                    _mm_store_pd(arg_y + c, _mm_and_pd(_mm_cmpgt_pd(dy_face, zero), dy_face));
                    const int two = _mm_movemask_pd(
                        _mm_andnot_pd(_mm_and_pd(away_x, away_y), _mm_and_pd(need_x, need_y)));
                    second[c] = two & 1;
                    second[c + 1] = (two >> 1) & 1;
                }
            }
#endif
            for (; c < len; ++c) {
                const double hi = own[c], ri = rb[c], zi = zb[c];
                const double hx = fx.hk[c], hy = fy.hk[c], zx = zk_x[c], zy = zk_y[c];
                double sx = (zi - zx) / dx - (hx - hi) * inv_dx + 1e-30;
                double sy = (zi - zy) / dx - (hy - hi) * inv_dx + 1e-30;
                sx = std::fabs(sx) < 1e-20 ? 1e-20 : sx;
                sy = std::fabs(sy) < 1e-20 ? 1e-20 : sy;
                fx.sf[c] = sx;
                fy.sf[c] = sy;
                fx.limit[c] = level_gap_share * std::fabs((zi + hi) - (zx + hx));
                fy.limit[c] = level_gap_share * std::fabs((zi + hi) - (zy + hy));
                fx.stands[c] = standing_face((zi + hi) - (zx + hx), zi - zx, std::max(hi, hx)) ? 1.0 : 0.0;
                fy.stands[c] = standing_face((zi + hi) - (zy + hy), zi - zy, std::max(hi, hy)) ? 1.0 : 0.0;
                const bool wet = !(hi < ri);
                const bool need_x = (open_xs[c] != 0.0) & wet, need_y = (open_ys[c] != 0.0) & wet;
                fx.need[c] = need_x ? 1.0 : 0.0;
                fy.need[c] = need_y ? 1.0 : 0.0;
                // A face flowing away from i takes i's depth above retention, one
                // flowing toward i its neighbour's.
                const double d_own = hi - ri, d_x = hx - ri, d_y = hy - ri;
                const bool away_x = sx >= 0.0, away_y = sy >= 0.0;
                const double dx_face = away_x ? d_own : d_x;
                const double dy_face = away_y ? d_own : d_y;
                const double first = need_x ? dx_face : dy_face;
                arg_first[c] = first > 0.0 ? first : 0.0;
                arg_y[c] = dy_face > 0.0 ? dy_face : 0.0;
                second[c] = need_x & need_y & !(away_x & away_y);
            }
        }
        // Once the step control has given up every face is held to its level gap.
        if (hold_all) {
            std::fill(fx.stands, fx.stands + len, 1.0);
            std::fill(fy.stands, fy.stands + len, 1.0);
        }
        // The down faces that need a power of their own, packed.
        int m = 0;
        for (int c = 0; c < len; ++c) {
            arg_second[m] = arg_y[c];
            m += second[c];
        }
        pow_five_thirds_n(arg_first, p_first, static_cast<std::size_t>(len));
        const double *py = p_first;  // the down faces' powers
        if (m > 0) {
            pow_five_thirds_n(arg_second, p_second, static_cast<std::size_t>(m));
            for (int c = 0, j = 0; c < len; ++c) {
                p_y[c] = second[c] ? p_second[j] : p_first[c];
                j += second[c];
            }
            py = p_y;
        }
        const int fours = vector ? len & ~3 : 0;
        const double *nb = n ? n + start : uniform_n;
        if (vector) {
            explicit_transfers_avx2(fx, p_first, own, nb, fours, step_over_dx, dx_over_step,
                                    result.may_fail, result.not_a_number, result.held);
            explicit_transfers_avx2(fy, py, own, nb, fours, step_over_dx, dx_over_step,
                                    result.may_fail, result.not_a_number, result.held);
        }
        sqrt_abs_n(fx.sf + fours, fx.root + fours, len - fours);
        sqrt_abs_n(fy.sf + fours, fy.root + fours, len - fours);
        chunk_transfers(fx, p_first, own, nb, fours, len, step_over_dx, dx_over_step, result);
        chunk_transfers(fy, py, own, nb, fours, len, step_over_dx, dx_over_step, result);
        if (a.chunk_fail) {
            a.chunk_fail[(start - 1) / chunk_cells] = result.may_fail ? 1 : 0;
            if (a.failing && result.may_fail) record_failing_faces(a, from, start, len, fx.t, fy.t);
            result.may_fail |= failed_before;
        }
        if (one_chunk) {
            std::copy(fx.t, fx.t + len, a.tx);
            std::copy(fy.t, fy.t + len, a.ty);
            break;
        }
        if (vector) {
            explicit_apply_avx2(k, start, len, prepared, ring, mask, to, save, a.qx, a.qy, q_scale,
                                a.x_first, from_left);
            if (survey) survey_chunk(to + start, a.qx + start, a.qy + start, len, result);
            continue;
        }
        // Apply: each cell's change in the order of the separate sweeps.
        for (int c = 0; c < len; ++c) {
            const int i = start + c;
            const std::size_t self = static_cast<std::size_t>(i) & mask;
            const double from_up = ring[self];  // the down sweep's transfer into i
            ring[self] = 0.0;
            const double tx = fx.t[c], ty = fy.t[c];
            const double change = a.x_first ? (((0.0 + from_left) - tx) + from_up) - ty
                                            : (((0.0 + from_up) - ty) + from_left) - tx;
            if (save) save[i] = own[c];
            to[i] = own[c] + change;
            ring[slot[c]] = ty;
            a.qx[i] = fx.q[c] * q_scale;
            a.qy[i] = fy.q[c] * q_scale;
            from_left = tx;
        }
        if (survey) survey_chunk(to + start, a.qx + start, a.qy + start, len, result);
    }
    return result;
}

pass_result run_pass(const pass_arrays &a, int cells, const double *from, double *to,
                     double *save, double step, double q_scale, bool hold_all = false,
                     bool survey = false) {
    return a.dike ? one_pass<true>(a, cells, from, to, save, step, q_scale, hold_all, survey)
                  : one_pass<false>(a, cells, from, to, save, step, q_scale, hold_all, survey);
}

// The arrays of the one pass over the grid of this call.
pass_arrays arrays_of(overland_grid &g, explicit_step_control &c) {
    return pass_arrays{g.z.data(),  g.r.data(),  g.n.data(),
                       g.right.data(), g.down.data(), g.dikes_on ? g.dike.data() : nullptr,
                       g.qx.data(), g.qy.data(), c.pending.data(),
                       c.pending.size() - 2, g.dx, g.r_uniform, g.n_uniform, c.sweep_flag == 0};
}

// ---- Sub-steps local to the cells that need them (the one pass) ----
// A step in which some faces fail their check at the whole step is taken in two
// parts. Every face that passes keeps the transfer that the pass computes for it
// at the whole step from the depths at the start. The cells of the faces that
// fail, with a margin of fine_margin cells around them, form the fine region: it
// runs the sub-steps of the step control (the same checks, messages and cuts)
// over its own faces only. A face between the fine region and the rest carries
// its whole-step transfer: the cell outside takes it with the pass, the cell
// inside in shares over its sub-steps (the last one the remainder), so every
// face's water leaves one cell and enters the other. Where the fine region would
// hold more than fine_share of the cells, the whole grid takes the sub-steps.
constexpr int fine_margin = 3;
bool local_substeps = true;
constexpr double fine_share = 0.25;

// True when a standing face i -> k of the depths h was held to a quarter of its
// level gap in moving `t`.
bool held_to_gap(const overland_grid &g, const double *h, int i, int k, double t) {
    const double gap = (g.z[at(i)] + h[i]) - (g.z[at(k)] + h[k]);
    return t != 0.0 && std::fabs(t) == level_gap_share * std::fabs(gap) &&
           standing_face(gap, g.z[at(i)] - g.z[at(k)], std::max(h[i], h[k]));
}

// Face i -> k of the base variant over `step` seconds from the depths g.h, as
// the sweep computes it. Result: the transfer (m); q takes the unit discharge
// (m2/s), beyond_gap whether flowing water moves beyond its share of the gap.
double base_face(explicit_call &call, int i, int k, double step, double &q, bool &beyond_gap) {
    const overland_grid &g = call.g;
    q = 0.0;
    if (!(g.h[at(i)] < retention_at(g, i))) {
        double sf = face_slope(g, face_bed_slope(g, i, k), i, k);
        if (std::fabs(sf) < 1e-20) sf = 1e-20;
        const double d = (sf >= 0.0 ? g.h[at(i)] : g.h[at(k)]) - retention_at(g, i);
        q = d > 0.0 ? manning(sf, d, roughness_at(g, i)) : 0.0;
    }
    const double transfer = limit_to_level_gap(g, i, k, q * step / g.dx, call.held, call.continue_anyway);
    q = transfer * g.dx / step;
    beyond_gap = beyond_level_gap(g, i, k, transfer);
    return transfer;
}

// The lake variant's Manning flow (m2/s) of face i -> k between two land cells:
// by the upwind cell's depth above its retention.
double lake_land_flow(const overland_grid &g, int i, int k) {
    double sf = face_slope(g, face_bed_slope(g, i, k), i, k);
    if (std::fabs(sf) < 1e-20) sf = 1e-20;
    const int upwind = sf >= 0.0 ? i : k;
    const double d = g.h[at(upwind)] - retention_at(g, upwind);
    return d > 0.0 ? manning(sf, d, roughness_at(g, i)) : 0.0;
}
// Face i -> k between two land cells of the lake variant over `step` seconds from
// the depths g.h, as lake_sweep computes it. Result and q, beyond_gap as for base_face.
double lake_land_face(explicit_call &call, int i, int k, double step, double &q, bool &beyond_gap) {
    const overland_grid &g = call.g;
    q = lake_land_flow(g, i, k);
    const double transfer = limit_to_level_gap(g, i, k, q * step / g.dx, call.held);
    q = transfer * g.dx / step;
    beyond_gap = beyond_level_gap(g, i, k, transfer);
    return transfer;
}

inline bool open_face(const overland_grid &g, int i, int k, int dike_bit) {
    return k != 0 && !(g.dikes_on && (g.dike[at(i)] & dike_bit));
}

// The cells of the fine region within outlet_reach faces of the outlet (the
// outlet first), their places in the region, and the faces between two of them.
// The region's faces into these cells run on the levels of the start of the
// region's sub-step while the cells follow the outlet; within one or two faces
// of it those levels are gone by the end (on the 400 x 400 plane at 5 s the
// outlet then swings by 1.7 to 2.7 % of the peak between steps), within five
// they hold (0.1 %).
constexpr std::size_t outlet_reach = 5;
struct outlet_faces {
    struct face {
        int i, k;        // the face i -> k
        bool x;          // a right face (else a down face)
        std::size_t at;  // the region place of i
        double moved;    // its transfer over the region's sub-step (m)
        double t;        // its transfer in the outlet's sub-step (m)
    };
    std::vector<face> faces;
    std::vector<int> cells, sorted;  // sorted: the cells in rising order (the lake variant's)
    bool lake_law = false;           // the faces follow lake_land_face, not base_face
    std::vector<std::size_t> slots;
    std::vector<double> pending, given;
};

// The outlet in the fine region: over a region sub-step of `step` seconds it
// drains, and the faces near it (outlet_faces) move their water, in sub-steps
// of their own, each short enough that the drain passes the outlet's check
// (outlet_courant: its Courant number, and no more than a third of the level
// gap of a wet face running into it) and each face its share of the level gap,
// its Courant number and the height check. The drain stiffens the outlet beyond
// every other cell (on a plane whose flow gathers at the outlet, its faces want
// steps of a tenth of those of the faces around it), and the cells next to it
// follow its level; so these cells, not the region, take the short steps. The
// rest of the change of each of them (`change`, by region place: the region's
// other faces and the whole-step water from outside the region) comes in time
// shares over the outlet's sub-steps and is taken out of `change`. The faces'
// discharges over the sub-step (their moved water over `step`) go into qx, qy.
// Result: true when a face fails its check (the call restarts after the step
// cut of check_face) or the run stops.
bool outlet_substeps(explicit_call &call, outlet_faces &own, double step, double *change, double *qx,
                     double *qy) {
    overland_grid &g = call.g;
    double *h = g.h.data();
    const std::size_t o = at(g.outlet);
    const direction dirs[2] = {x_direction(g), y_direction(g)};
    for (outlet_faces::face &e : own.faces) e.moved = 0.0;
    const std::size_t n_cells = own.cells.size();
    own.pending.resize(n_cells);
    own.given.assign(n_cells, 0.0);
    for (std::size_t n = 0; n < n_cells; ++n) {
        own.pending[n] = change[own.slots[n]];
        change[own.slots[n]] = 0.0;
    }
    double left = step;
    while (left > 0.0) {
        // The number of sub-steps the rest wants: the drain's number over it, and
        // each flowing face's share of its level gap, Courant number and height
        // change (with a margin: the faces run after the drain).
        const long long held = call.held;
        double need = outlet_courant(g, h[o], left) / max_face_courant;
        for (const outlet_faces::face &e : own.faces) {
            double q;
            bool beyond_gap;
            const double t = std::fabs(own.lake_law ? lake_land_face(call, e.i, e.k, left, q, beyond_gap)
                                                    : base_face(call, e.i, e.k, left, q, beyond_gap));
            if (t == 0.0) continue;
            const double gap = std::fabs((g.z[at(e.i)] + h[e.i]) - (g.z[at(e.k)] + h[e.k]));
            if (!standing_face(gap, g.z[at(e.i)] - g.z[at(e.k)], std::max(h[e.i], h[e.k])))
                need = std::max(need, t / (explicit_flowing_share * std::max(gap, standing_tolerance)));
            const double donor = q > 0.0 ? h[e.i] : h[e.k];
            need = std::max(need, donor > 0.0 ? five_thirds * t / donor / max_face_courant : 1e9);
            need = std::max(need, t / 0.06);
        }
        call.held = held;
        double sub = need >= 1.0 / 1.5 ? left / std::floor(need * 1.5 + 1.0) : left;
        if (sub < smallest_step) {
            // No shorter steps than the step control's shortest: the outlet drains
            // past its limit there, as a face may, unless the drain takes more
            // than the cell holds.
            sub = std::min(left, smallest_step);
            if (stop_for_outlet(call, h[o], sub, outlet_courant(g, h[o], sub))) return true;
        }
        const bool last = sub >= left;
        if (last) sub = left;
        const double loss = outlet_taken(g, h[o], sub);
        h[o] -= loss;
        call.drained += loss;
        for (outlet_faces::face &e : own.faces) {
            double q;
            bool beyond_gap;
            e.t = own.lake_law ? lake_land_face(call, e.i, e.k, sub, q, beyond_gap)
                               : base_face(call, e.i, e.k, sub, q, beyond_gap);
            const double t = std::fabs(e.t), donor = e.t > 0.0 ? h[e.i] : h[e.k];
            const bool near_limit = beyond_gap || t >= 0.0599 || (t != 0.0 && t * 1.6667 >= donor);
            if (near_limit && !call.continue_anyway &&
                check_face(call, dirs[e.x ? 0 : 1], e.i, e.k, q, sub, beyond_gap))
                return true;
        }
        for (outlet_faces::face &e : own.faces) {
            h[e.i] -= e.t;
            h[e.k] += e.t;
            e.moved += e.t;
        }
        const double fraction = sub / step;
        for (std::size_t n = 0; n < n_cells; ++n) {
            const double part = last ? own.pending[n] - own.given[n] : own.pending[n] * fraction;
            h[own.cells[n]] += part;
            own.given[n] += part;
        }
        left = last ? 0.0 : left - sub;
    }
    for (const outlet_faces::face &e : own.faces) (e.x ? qx : qy)[e.at] = e.moved * g.dx / step;
    return false;
}

// The cells within outlet_reach faces of the outlet and their faces, for the
// variants that sweep the whole grid (places are cell numbers); empty
// where the outlet does not drain or one of the cells is a lake, stream or
// wetland cell (whose faces follow laws of their own).
outlet_faces near_outlet(const overland_grid &g) {
    outlet_faces own;
    if (g.channel_explicit || g.outlet <= 0) return own;
    own.lake_law = true;
    own.cells.push_back(g.outlet);
    own.sorted.push_back(g.outlet);
    const auto known = [&](int k) { return std::binary_search(own.sorted.begin(), own.sorted.end(), k); };
    for (std::size_t begin = 0, ring = 0; ring < outlet_reach; ++ring) {
        const std::size_t end = own.cells.size();
        for (std::size_t j = begin; j < end; ++j) {
            const int i = own.cells[j];
            for (int k : {g.right[at(i)], g.down[at(i)], g.left[at(i)], g.up[at(i)]}) {
                if (k <= 0 || known(k)) continue;
                own.cells.push_back(k);
                own.sorted.insert(std::upper_bound(own.sorted.begin(), own.sorted.end(), k), k);
            }
        }
        begin = end;
    }
    for (const int i : own.cells) {
        if (is_lake_cell(g, i) || is_stream_cell(g, i) || (g.wetlands_on && g.wetland_id[at(i)] > 0))
            return outlet_faces{};
        own.slots.push_back(at(i));
        const int kx = g.right[at(i)], ky = g.down[at(i)];
        if (open_face(g, i, kx, 2) && known(kx)) own.faces.push_back({i, kx, true, at(i), 0.0, 0.0});
        if (open_face(g, i, ky, 4) && known(ky)) own.faces.push_back({i, ky, false, at(i), 0.0, 0.0});
    }
    return own;
}

enum class local_outcome { done, whole_grid };

// The step of the call with the one pass, and with sub-steps in the fine region
// where faces fail at the whole step. Result: done when the call is finished (or
// stopped), whole_grid when the depths are back at the start of the call and the
// whole grid must take sub-steps of call.work (route_in_one_pass).
local_outcome route_locally(explicit_call &call, double dt) {
    overland_grid &g = call.g;
    explicit_step_control &c = call.c;
    const int cells = g.cells;
    const std::size_t n = at(cells) + 1;
    double *h = g.h.data(), *saved = c.saved_depth.data();
    const bool reduced = call.work < dt;  // a step reduced in an earlier call
    if (c.local_fine.size() != n) {
        // The region's own arrays are sized to the region when it is formed.
        c.local_fine.assign(n, false);
        c.local_cells.clear();
        c.local_chunk_fail.assign(at(cells) / chunk_cells + 1, 0);
    }
    const pass_arrays whole = arrays_of(g, c);
    pass_arrays kept = whole;
    kept.chunk_fail = c.local_chunk_fail.data();
    kept.grid = &g;
    kept.failing = &c.local_failing;
    kept.at_outlet = &c.local_at_outlet;
    const direction first = c.sweep_flag == 0 ? x_direction(g) : y_direction(g);
    const direction second = c.sweep_flag == 0 ? y_direction(g) : x_direction(g);
    clear_face_volumes(g, c);
    const auto accept = [&](const pass_result &r) {
        drain_sinks(g, h, dt);
        call.work = dt;
        call.held = r.held;
        call.survey_wet = r.wet;
        call.survey_flows = r.flows;
        call.survey_sound = !r.depth_nan;
        add_face_volumes(g, c, dt, 1.0);
        return local_outcome::done;
    };
    const auto back_to_start = [&]() {
        std::copy(saved + 1, saved + cells + 1, h + 1);
        return local_outcome::whole_grid;
    };
    // The outlet drains at the start of the step, so the faces see the drained
    // cell; where its number at the whole step (outlet_courant) reaches the
    // limit, the outlet joins the fine region and drains there in sub-steps of
    // its own with the cells near it (outlet_substeps).
    const bool drains = !g.channel_explicit && g.outlet > 0;
    const std::size_t o = at(std::max(g.outlet, 0));
    const double d0 = drains ? h[o] : 0.0;
    const bool outlet_ok = !drains || outlet_courant(g, d0, dt) < max_face_courant;
    const double loss = drains && outlet_ok ? outlet_taken(g, d0, dt) : 0.0;
    const auto drain_whole_step = [&] {
        if (drains) h[o] = d0 - loss;
    };
    call.drained = loss;
    drain_whole_step();
    // A step reduced in an earlier call notes the failing faces at once: the pass
    // is likely to fail somewhere. Where the outlet fails, the pass marks the
    // chunks; where a face fails too, the pass after the sweeps notes them.
    pass_arrays marking = kept;
    marking.failing = nullptr;
    c.local_failing.clear();
    c.local_at_outlet.clear();
    pass_result r = run_pass(reduced ? kept : !outlet_ok ? marking : whole, cells, h, h, saved, dt, g.dx, false, true);
    if (drains) saved[o] = d0;
    if (!r.not_a_number && !r.may_fail && outlet_ok) return accept(r);
    if (!reduced && (r.may_fail || r.not_a_number)) {
        // The separate sweeps answer the check and report the first failure.
        std::copy(saved + 1, saved + cells + 1, h + 1);
        drain_whole_step();
        const bool faces_fail = sweep(call, first, dt, false) || sweep(call, second, dt, false);
        if (!faces_fail && outlet_ok)
            return accept(run_pass(whole, cells, h, h, nullptr, dt, g.dx, call.continue_anyway, true));
        if (call.stopped) return local_outcome::done;
        std::copy(saved + 1, saved + cells + 1, h + 1);
        drain_whole_step();
        r = run_pass(kept, cells, h, h, nullptr, dt, g.dx, false, true);
    }
    if (call.stopped) return local_outcome::done;
    if (r.not_a_number) return back_to_start();

    // The whole step's transfers of the faces of the len cells from from_cell
    // on into chunk_tx, chunk_ty (by place): the pass keeps none, so they are
    // computed again from the depths it read (the same operations give the
    // same bits).
    alignas(32) double chunk_tx[chunk_cells], chunk_ty[chunk_cells];
    const auto chunk_transfers = [&](int from_cell, int len) {
        pass_arrays one = kept;
        one.chunk_fail = nullptr;
        one.only_first = from_cell;
        one.only_len = len;
        one.tx = chunk_tx;
        one.ty = chunk_ty;
        if (drains) saved[o] = d0 - loss;
        run_pass(one, cells, saved, nullptr, nullptr, dt, g.dx);
        if (drains) saved[o] = d0;
    };

    // The fine region: the cells of the faces that fail, and the margin.
    std::vector<bool> &fine = c.local_fine;  // per cell: in the region
    std::vector<int> &list = c.local_cells;
    const std::size_t most = static_cast<std::size_t>(fine_share * cells);
    for (int i : list) fine[at(i)] = false;
    list.clear();
    const auto join = [&](int i) {
        if (!fine[at(i)]) {
            fine[at(i)] = true;
            list.push_back(i);
        }
    };
    for (const int i : c.local_failing) join(i);
    for (const face_transfer &f : c.local_at_outlet)
        if (fails_check(g, saved, f.i, f.k, f.t)) join(f.i), join(f.k);
    if (!outlet_ok) join(g.outlet);
    if (list.empty()) return reduced ? accept(r) : back_to_start();
    for (std::size_t begin = 0, m = 0; m < fine_margin; ++m) {
        const std::size_t end = list.size();
        for (std::size_t j = begin; j < end && list.size() <= most; ++j) {
            const int i = list[j];
            for (int k : {g.right[at(i)], g.down[at(i)], g.left[at(i)], g.up[at(i)]})
                if (k > 0) join(k);
        }
        begin = end;
    }
    if (list.size() > most) {
        for (int i : list) fine[at(i)] = false;
        list.clear();
        return back_to_start();
    }
    std::sort(list.begin(), list.end());
    const std::size_t m = list.size();
    // The place in the region of region cell i.
    const auto slot = [&](int i) {
        return static_cast<std::size_t>(std::lower_bound(list.begin(), list.end(), i) - list.begin());
    };
    for (std::vector<double> *v : {&c.local_source, &c.local_given, &c.local_change, &c.local_qx, &c.local_qy,
                                   &c.local_volume_x, &c.local_volume_y}) {
        if (v->size() < m) v->resize(m);
        std::fill(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(m), 0.0);
    }
    // By place: the place of the cell across the open right and down faces
    // within the region, -1 for a face that is closed or leads out of it.
    std::vector<std::ptrdiff_t> &across_x = c.local_across[0], &across_y = c.local_across[1];
    across_x.assign(m, -1);
    across_y.assign(m, -1);
    for (std::size_t j = 0; j < m; ++j) {
        const int i = list[j], kx = g.right[at(i)], ky = g.down[at(i)];
        if (open_face(g, i, kx, 2) && fine[at(kx)]) across_x[j] = static_cast<std::ptrdiff_t>(slot(kx));
        if (open_face(g, i, ky, 4) && fine[at(ky)]) across_y[j] = static_cast<std::ptrdiff_t>(slot(ky));
    }

    // The whole-step transfers of the faces of the region's cells and of the
    // faces into them, kept by cell (sorted) for the call.
    std::vector<int> &kept_cells = c.local_kept_cells;
    kept_cells.clear();
    for (const int i : list) {
        const int up = g.up[at(i)];
        if (i > 1) kept_cells.push_back(i - 1);
        kept_cells.push_back(i);
        if (up > 0) kept_cells.push_back(up);
    }
    std::sort(kept_cells.begin(), kept_cells.end());
    kept_cells.erase(std::unique(kept_cells.begin(), kept_cells.end()), kept_cells.end());
    std::vector<double> &kept_t = c.local_kept_transfers;
    kept_t.resize(2 * kept_cells.size());
    for (std::size_t j = 0, e = 0; j < kept_cells.size(); j = e) {
        // A run of consecutive cells, at most a chunk long.
        for (e = j + 1; e < kept_cells.size() && e - j < chunk_cells && kept_cells[e] == kept_cells[e - 1] + 1;) ++e;
        chunk_transfers(kept_cells[j], static_cast<int>(e - j));
        for (std::size_t q = j; q < e; ++q) {
            kept_t[2 * q] = chunk_tx[q - j];
            kept_t[2 * q + 1] = chunk_ty[q - j];
        }
    }
    // The place of a kept cell i (searched from place `from` on).
    const auto kept_at = [&](int i, std::size_t from = 0) {
        return 2 * static_cast<std::size_t>(std::lower_bound(kept_cells.begin() + static_cast<std::ptrdiff_t>(from), kept_cells.end(), i) -
                                            kept_cells.begin());
    };

    // The whole-step water of the faces to the rest of the grid, and the standing
    // faces the pass held inside the region (the region's sub-steps count theirs).
    double *source = c.local_source.data(), *given = c.local_given.data(), *change = c.local_change.data();
    long long held_inside = 0;
    for (std::size_t j = 0, p = 0; j < m; ++j) {
        const int i = list[j];
        double s = 0.0;
        // The cell whose down face reaches i: its up neighbour, when that one's down face is i's.
        const int up = g.up[at(i)], jy = up > 0 && g.down[at(up)] == i ? up : 0;
        const int kx = g.right[at(i)], ky = g.down[at(i)], jx = i - 1;
        p = kept_at(i, p / 2);  // i - 1, when kept, is the place before
        if (open_face(g, i, kx, 2)) {
            if (!fine[at(kx)]) s -= kept_t[p];
            else held_inside += held_to_gap(g, saved, i, kx, kept_t[p]);
        }
        if (open_face(g, i, ky, 4)) {
            if (!fine[at(ky)]) s -= kept_t[p + 1];
            else held_inside += held_to_gap(g, saved, i, ky, kept_t[p + 1]);
        }
        if (jx >= 1 && g.right[at(jx)] == i && !fine[at(jx)] && open_face(g, jx, i, 2)) s += kept_t[p - 2];
        if (jy > 0 && !fine[at(jy)] && open_face(g, jy, i, 4)) s += kept_t[kept_at(jy) + 1];
        source[j] = s;
    }
    const long long held_outside = r.held - held_inside;

    // The region's sub-steps, redone from the depths at the start after a cut.
    double *qx = c.local_qx.data(), *qy = c.local_qy.data();
    double *vx = c.local_volume_x.data(), *vy = c.local_volume_y.data();
    int substeps = 0;
    const bool outlet_fine = drains && fine[o];
    // The cells near the outlet in the region, which take the outlet's own
    // sub-steps (outlet_substeps), and their faces; near[] marks them (by region
    // place) for the region's faces to pass over.
    outlet_faces own;
    std::vector<char> near;
    if (outlet_fine) {
        near.assign(m, 0);
        own.cells.push_back(g.outlet);
        near[slot(g.outlet)] = 1;
        for (std::size_t begin = 0, ring = 0; ring < outlet_reach; ++ring) {
            const std::size_t end = own.cells.size();
            for (std::size_t j = begin; j < end; ++j) {
                const int i = own.cells[j];
                for (int k : {g.right[at(i)], g.down[at(i)], g.left[at(i)], g.up[at(i)]}) {
                    if (k <= 0 || !fine[at(k)] || near[slot(k)]) continue;
                    near[slot(k)] = 1;
                    own.cells.push_back(k);
                }
            }
            begin = end;
        }
        for (const int i : own.cells) {
            own.slots.push_back(slot(i));
            const int kx = g.right[at(i)], ky = g.down[at(i)];
            if (open_face(g, i, kx, 2) && fine[at(kx)] && near[slot(kx)]) own.faces.push_back({i, kx, true, slot(i), 0.0, 0.0});
            if (open_face(g, i, ky, 4) && fine[at(ky)] && near[slot(ky)]) own.faces.push_back({i, ky, false, slot(i), 0.0, 0.0});
        }
    }
    for (;;) {
        for (std::size_t j = 0; j < m; ++j) {
            h[list[j]] = saved[list[j]];
            given[j] = vx[j] = vy[j] = 0.0;
        }
        clear_sinks(g);
        if (outlet_fine) call.drained = 0.0;
        call.held = 0;
        substeps = 0;
        double elapsed = 0.0;
        bool restart = false;
        for (;;) {
            const double step = std::min(call.work, dt - elapsed);
            const double after = elapsed + step;
            const bool last = std::fabs(after - dt) < 0.0001 || after > dt;
            std::fill(change, change + m, 0.0);
            for (const direction *dir : {&first, &second}) {
                double *q_dir = dir->name == 'x' ? qx : qy;
                const std::ptrdiff_t *across = dir->name == 'x' ? across_x.data() : across_y.data();
                for (std::size_t j = 0; j < m; ++j) {
                    if (across[j] < 0) continue;
                    const int i = list[j], k = dir->neighbour[at(i)];
                    const std::size_t jk = static_cast<std::size_t>(across[j]);
                    if (outlet_fine && near[j] && near[jk]) continue;
                    double q;
                    bool beyond_gap;
                    const double t = base_face(call, i, k, step, q, beyond_gap);
                    q_dir[j] = q;
                    // Only a face near a limit of the check is checked in full (the
                    // factor above 5/3 and the height below 6 cm cover the rounding
                    // of its discharge there).
                    const double moved = std::fabs(t), donor = t > 0.0 ? h[i] : h[k];
                    const bool near_limit = beyond_gap || moved >= 0.0599 || (moved != 0.0 && moved * 1.6667 >= donor);
                    if (near_limit && !call.continue_anyway && check_face(call, *dir, i, k, q, step, beyond_gap)) {
                        if (call.stopped) return local_outcome::done;
                        restart = true;
                        break;
                    }
                    change[j] -= t;
                    change[jk] += t;
                }
                if (restart) break;
            }
            if (restart) break;
            const double fraction = step / dt;
            for (std::size_t j = 0; j < m; ++j) {
                const double share = last ? source[j] - given[j] : source[j] * fraction;
                given[j] += share;
                change[j] += share;
            }
            // The outlet and its neighbours take their whole change in the outlet's
            // sub-steps (none is left in change).
            if (outlet_fine && outlet_substeps(call, own, step, change, qx, qy)) {
                if (call.stopped) return local_outcome::done;
                restart = true;
                break;
            }
            for (std::size_t j = 0; j < m; ++j) {
                h[list[j]] += change[j];
                vx[j] += qx[j] * step;
                vy[j] += qy[j] * step;
            }
            drain_sinks(g, h, step, &fine, true);
            ++substeps;
            elapsed = after;
            if (last) break;
        }
        if (!restart) break;
    }
    // The inlets outside the region take over the whole step, after its one pass.
    drain_sinks(g, h, dt, &fine, false);

    // The region's faces hand on their last sub-step's discharge (m3/s), or the
    // water they moved over the step.
    add_face_volumes(g, c, dt, 1.0);
    for (std::size_t j = 0; j < m; ++j) {
        const int i = list[j];
        if (across_x[j] >= 0) {
            g.qx[at(i)] = qx[j] * g.dx;
            if (c.keep_step_flows) c.step_volume_x[at(i)] = vx[j] * g.dx;
        }
        if (across_y[j] >= 0) {
            g.qy[at(i)] = qy[j] * g.dx;
            if (c.keep_step_flows) c.step_volume_y[at(i)] = vy[j] * g.dx;
        }
    }
    if (c.keep_step_flows) c.substeps = substeps;
    ++c.fine_region_calls;
    call.held += held_outside;
    call.survey_sound = false;
    return local_outcome::done;
}

// Sub-steps of the working step until dt is covered in one pass each, redone from
// the saved depths after every reduction. The first attempt starts from the
// depths as they are and saves them on the way; a restart reads the saved ones.
// The face discharges of the last sub-step are written in m3/s.
void route_in_one_pass(explicit_call &call, double dt) {
    overland_grid &g = call.g;
    explicit_step_control &c = call.c;
    const pass_arrays a = arrays_of(g, c);
    double *h = g.h.data(), *saved = c.saved_depth.data();
    const int cells = g.cells;
    const bool drains = !g.channel_explicit && g.outlet > 0;
    const std::size_t o = at(std::max(g.outlet, 0));
    for (bool first_attempt = true;; first_attempt = false) {
        clear_face_volumes(g, c);
        clear_sinks(g);
        call.drained = 0.0;
        double elapsed = 0.0;
        int done = 0;  // sub-steps of this attempt behind us
        bool restart = false;
        long long held = 0;  // by the accepted sub-steps
        for (;;) {
            // The last sub-step covers only what is left of dt.
            const double step = std::min(call.work, dt - elapsed);
            const double after = elapsed + step;
            const bool last = std::fabs(after - dt) < 0.0001 || after > dt;
            const double q_scale = last ? g.dx : 1.0;
            double *from = done == 0 && !first_attempt ? saved : h;
            double *save = done == 0 && first_attempt ? saved : nullptr;
            // The outlet drains at the start of the sub-step, so the pass sees the
            // drained cell; the saved depths keep its depth before the drain.
            const double d0 = drains ? from[o] : 0.0;
            if (drains && !call.continue_anyway && reduce_for_outlet(call, d0, step)) {
                if (first_attempt && done == 0) std::copy(h + 1, h + cells + 1, saved + 1);
                restart = true;
                break;
            }
            const double loss = drains ? outlet_taken(g, d0, step) : 0.0;
            if (drains) from[o] = d0 - loss;
            pass_result r = run_pass(a, cells, from, h, save, step, q_scale, call.continue_anyway, last);
            if (drains && (from == saved || save)) saved[o] = d0;
            if (r.not_a_number || (r.may_fail && !call.continue_anyway)) {
                // Back to the depths at the start of this sub-step: the saved
                // depths and the sub-steps before it again.
                std::copy(saved + 1, saved + cells + 1, h + 1);
                clear_sinks(g);
                double e = 0.0;
                for (int k = 0; k < done; ++k) {
                    const double s = std::min(call.work, dt - e);
                    if (drains) h[o] -= outlet_taken(g, h[o], s);
                    run_pass(a, cells, h, h, nullptr, s, 1.0, call.continue_anyway);
                    drain_sinks(g, h, s);
                    e += s;
                }
                if (drains) h[o] = d0 - loss;
                const direction first = c.sweep_flag == 0 ? x_direction(g) : y_direction(g);
                const direction second = c.sweep_flag == 0 ? y_direction(g) : x_direction(g);
                if (sweep(call, first, step, false) || sweep(call, second, step, false)) {
                    if (call.stopped) return;
                    restart = true;
                    break;
                }
                // Answered without a reduction: the sub-step as the pass makes it.
                r = run_pass(a, cells, h, h, nullptr, step, q_scale, call.continue_anyway, last);
            }
            call.drained += loss;
            drain_sinks(g, h, step);
            held += r.held;
            if (last) {
                call.survey_wet = r.wet;
                call.survey_flows = r.flows;
                call.survey_sound = !r.depth_nan;
            }
            add_face_volumes(g, c, step, last ? 1.0 : g.dx);
            ++done;
            elapsed = after;
            if (last) break;
        }
        if (!restart) {
            call.held = held;  // the check sweeps' counts are not the step's
            return;
        }
        if (call.stopped) return;
    }
}

// A reduced step starts again from the depths the call began with.
void restore_saved_depths(overland_grid &g, const explicit_step_control &c) {
    for (int i = 1; i <= g.cells; ++i) {
        g.h[at(i)] = c.saved_depth[at(i)];
        g.dh[at(i)] = 0.0;
    }
}

// The fine region of the lake and stream-cell variants' calls (c.local_fine and
// c.local_cells), sized to the grid. It serves the calls_with_reduced_step calls
// after the one that formed or widened it, and is cleared after them. True when
// this call takes it up again.
bool take_up_fine_region(explicit_step_control &c, int cells) {
    std::vector<bool> &fine = c.local_fine;
    std::vector<int> &list = c.local_cells;
    if (fine.size() != at(cells) + 1) {
        fine.assign(at(cells) + 1, false);
        list.clear();
    }
    const bool reuse = !list.empty() && c.fine_region_left > 0;
    if (reuse) {
        --c.fine_region_left;
    } else {
        for (const int i : list) fine[at(i)] = false;
        list.clear();
    }
    return reuse;
}

// Widens the fine region by the cells of the failing faces (none near the outlet;
// with seeds_off_body, none of the variant's body cells, whose level holds through
// the call) and fine_margin rings around them (no body cell, none near the
// outlet). False, with the region cleared, where it would hold more than
// fine_share of the cells (or, with empty_fails, none).
template <class Body>
bool widen_fine_region(const overland_grid &g, explicit_step_control &c, const std::vector<int> &failing,
                       const std::vector<int> *near, Body body, bool seeds_off_body, bool empty_fails) {
    std::vector<bool> &fine = c.local_fine;
    std::vector<int> &list = c.local_cells;
    const std::size_t most = static_cast<std::size_t>(fine_share * g.cells);
    std::size_t begin = list.size();
    for (const int i : failing) {
        if (is_near(near, i) || (seeds_off_body && body(i))) continue;
        if (!fine[at(i)]) list.push_back(i);
        fine[at(i)] = true;
    }
    for (int ring = 0; ring < fine_margin; ++ring) {
        const std::size_t end = list.size();
        for (std::size_t j = begin; j < end && list.size() <= most; ++j)
            for (int k : {g.right[at(list[j])], g.down[at(list[j])], g.left[at(list[j])], g.up[at(list[j])]})
                if (k > 0 && !fine[at(k)] && !body(k) && !is_near(near, k)) {
                    fine[at(k)] = true;
                    list.push_back(k);
                }
        begin = end;
    }
    if ((empty_fails && list.empty()) || list.size() > most) {
        for (const int i : list) fine[at(i)] = false;
        list.clear();
        return false;
    }
    std::sort(list.begin(), list.end());
    c.fine_region_left = calls_with_reduced_step;
    return true;
}

// A face of a fine region: from cell i to its neighbour k in direction d (0 to
// the right, 1 down), and its water over the step (m2 per m of face: q times
// seconds).
struct fine_face {
    int i, k, d;
    double moved;
};

// The faces of the fine region `list`: those of its cells to their right and
// down neighbours, and those into them from a body cell (whose level holds
// through the call) or a cell near the outlet on their left or above; each open
// and one the region runs (runs(i, k)).
template <class Body, class Runs>
std::vector<fine_face> region_faces(const overland_grid &g, const std::vector<int> &list,
                                    const std::vector<int> *near, const direction (&dirs)[2], Body body, Runs runs) {
    std::vector<fine_face> faces;
    for (const int k : list) {
        for (int d = 0; d < 2; ++d) {
            const int from = d == 0 ? g.left[at(k)] : g.up[at(k)];
            for (const int i : {k, from}) {
                if (i <= 0 || (i == from && !body(i) && !is_near(near, i))) continue;
                const int b = dirs[d].neighbour[at(i)];
                if (b != 0 && (i == k || b == k) && open_face(g, i, b, dirs[d].dike_bit) && runs(i, b))
                    faces.push_back({i, b, d, 0.0});
            }
        }
    }
    return faces;
}

// The opening of a call of the lake and stream-cell variants: the whole grid at
// dt, leaving alone the region taken up from the calls before (coarse(fine,
// failing), true when the call must restart); where no face fails and no region
// is taken up, the outlet's own sub-steps (outlet_step, true likewise) finish the
// step. Otherwise the region is widened by the failing faces (seeded and ringed
// as widen_fine_region does with `body`) and the rest of the grid takes dt again,
// the region's cells keeping their changes (the water of the edge faces) in
// g.dh. A value is what the call returns; none, the region's sub-steps follow.
template <class Coarse, class OutletStep, class StartAgain, class Body>
std::optional<bool> open_fine_region(explicit_call &call, double dt, const std::vector<int> *near, Coarse &coarse,
                                     OutletStep &outlet_step, StartAgain &start_again, Body body,
                                     bool seeds_off_body, bool empty_fails) {
    overland_grid &g = call.g;
    explicit_step_control &c = call.c;
    const bool reuse = take_up_fine_region(c, g.cells);
    start_again(false);
    std::vector<int> failing;
    if (coarse(reuse ? &c.local_fine : nullptr, &failing)) {
        start_again(true);
        return call.stopped;
    }
    if (failing.empty() && !reuse) {
        // No face fails at dt: the step is done.
        if (outlet_step()) {
            start_again(true);
            return call.stopped;
        }
        drain_sinks(g, g.h.data(), dt);
        add_face_volumes(g, c, dt, g.dx);
        call.work = dt;
        return true;
    }
    if (!failing.empty()) {
        start_again(true);
        if (!widen_fine_region(g, c, failing, near, body, seeds_off_body, empty_fails)) return false;
        if (coarse(&c.local_fine, nullptr)) {
            start_again(true);
            return call.stopped;
        }
    }
    return std::nullopt;
}

// Base and stream-cell variants: the step of the call at dt over the whole grid,
// with sub-steps in a fine region where faces fail at dt: the cells of those
// faces and fine_margin rings around them (no stream cell, no cell near the
// outlet; the outlet where its drain fails). The rest of the grid takes dt as
// the whole-grid sweeps do; the region's faces (and those between its cells and
// a stream cell, whose level holds through the call, or a cell near the outlet)
// run in sub-steps of the working step from the same depths, its edge faces'
// water of the whole step coming in time shares; each stream cell books the
// water of its faces as they moved it. Result: true when the call is finished
// (or stopped); false when the depths, stream sums, lifted water and sinks are
// back at the start of the call and the whole grid must take the sub-steps of
// call.work.
bool route_substeps_locally(explicit_call &call, double dt, outlet_faces &own, const std::vector<int> *near) {
    overland_grid &g = call.g;
    explicit_step_control &c = call.c;
    const double lifted = g.negative_depth_volume ? *g.negative_depth_volume : 0.0;
    const auto restore_streams = [&] {
        for (int s = 1; call.stream_variant && s <= g.stream_count; ++s) {
            g.stream_net[at(s)] = c.saved_stream[0][at(s)];
            g.stream_in[at(s)] = c.saved_stream[1][at(s)];
            g.stream_out[at(s)] = c.saved_stream[2][at(s)];
        }
    };
    const auto start_again = [&](bool with_depths) {
        if (with_depths) restore_saved_depths(g, c);
        restore_streams();
        if (g.negative_depth_volume) *g.negative_depth_volume = lifted;
        clear_face_volumes(g, c);
        clear_sinks(g);
        call.held = 0;
        call.drained = 0.0;
    };
    const bool drains = !near && !g.channel_explicit && g.outlet > 0;
    // The whole-grid step at dt, leaving the faces of the region `fine` (when
    // given) alone, as route_lakes_locally's. True when the call must restart.
    const auto coarse = [&](std::vector<bool> *fine, std::vector<int> *failing) {
        if (drains && !(fine && (*fine)[at(g.outlet)])) {
            if (failing && outlet_courant(g, g.h[at(g.outlet)], dt) >= max_face_courant) {
                failing->push_back(g.outlet);
            } else if (drain_at_substep_start(call, dt)) {
                return true;
            }
        }
        const direction first = c.sweep_flag == 0 ? x_direction(g) : y_direction(g);
        const direction second = c.sweep_flag == 0 ? y_direction(g) : x_direction(g);
        if (sweep(call, first, dt, true, near, fine, failing) || sweep(call, second, dt, true, near, fine, failing))
            return true;
        if (call.stream_variant) book_stream_faces(g, dt, fine, near);
        apply_changes(g, call.stream_variant, near, fine);
        return false;
    };
    const auto outlet_step = [&] {
        if (near && outlet_substeps(call, own, dt, g.dh.data(), g.qx.data(), g.qy.data())) return true;
        apply_changes(g, call.stream_variant);
        return false;
    };
    const auto stream_cell = [&](int i) { return is_stream_cell(g, i); };
    if (const std::optional<bool> done = open_fine_region(call, dt, near, coarse, outlet_step, start_again,
                                                          stream_cell, true, true))
        return *done;
    std::vector<bool> &fine = c.local_fine;
    std::vector<int> &list = c.local_cells;
    const std::size_t m = list.size();
    std::vector<double> source(m), given(m), near_change(own.cells.size());
    for (std::size_t j = 0; j < m; ++j) {
        source[j] = g.dh[at(list[j])];
        g.dh[at(list[j])] = 0.0;
    }
    std::vector<double> streams_after[3];
    for (int s = 0; call.stream_variant && s < 3; ++s) {
        const row_ref<double> &a = s == 0 ? g.stream_net : s == 1 ? g.stream_in : g.stream_out;
        streams_after[s].assign(a.data(), a.data() + at(g.stream_count) + 1);
    }
    const double lifted_after = g.negative_depth_volume ? *g.negative_depth_volume : 0.0;
    const long long held = call.held;
    const double drained = call.drained;
    for (std::size_t j = 0; j < own.cells.size(); ++j) near_change[j] = g.dh[at(own.cells[j])];

    const direction dirs[2] = {x_direction(g), y_direction(g)};
    const auto stream_cell_face = [&](int i, int k) { return fine_sweep_face(g, &fine, near, i, k); };
    std::vector<fine_face> faces = region_faces(g, list, near, dirs, stream_cell, stream_cell_face);

    // The region's sub-steps, redone from the depths at the start after a cut.
    for (;;) {
        for (std::size_t j = 0; j < m; ++j) {
            g.h[at(list[j])] = c.saved_depth[at(list[j])];
            g.dh[at(list[j])] = given[j] = 0.0;
        }
        for (fine_face &f : faces) f.moved = 0.0;
        for (std::size_t j = 0; j < own.cells.size(); ++j) g.dh[at(own.cells[j])] = near_change[j];
        for (int s = 0; call.stream_variant && s < 3; ++s) {
            row_ref<double> &a = s == 0 ? g.stream_net : s == 1 ? g.stream_in : g.stream_out;
            std::copy(streams_after[s].begin(), streams_after[s].end(), a.data());
        }
        if (g.negative_depth_volume) *g.negative_depth_volume = lifted_after;
        clear_sinks(g);
        call.held = held;
        call.drained = drained;
        double elapsed = 0.0;
        bool restart = false;
        while (!restart) {
            const double step = std::min(call.work, dt - elapsed);
            const double after = elapsed + step;
            const bool last = std::fabs(after - dt) < 0.0001 || after > dt;
            if (drains && fine[at(g.outlet)] && drain_at_substep_start(call, step)) {
                restart = true;
                break;
            }
            for (std::size_t j = 0; call.stream_variant && j < m; ++j) lift_negative_depth(g, list[j]);
            for (fine_face &f : faces) {
                double q;
                bool beyond_gap, stream;
                const double t = sweep_face(call, f.i, f.k, step, q, beyond_gap, stream);
                if (!call.continue_anyway && check_face(call, dirs[f.d], f.i, f.k, q, step, beyond_gap)) {
                    restart = true;
                    break;
                }
                g.dh[at(f.i)] -= t;
                g.dh[at(f.k)] += t;
                if (stream && !(is_stream_cell(g, f.i) && is_stream_cell(g, f.k)))
                    book_stream_face(g, f.i, f.k, std::fabs(q * step * g.dx));
                f.moved += q * step;
            }
            if (restart) break;
            const double fraction = step / dt;
            for (std::size_t j = 0; j < m; ++j) {
                const double share = last ? source[j] - given[j] : source[j] * fraction;
                given[j] += share;
                g.h[at(list[j])] += g.dh[at(list[j])] + share;
                g.dh[at(list[j])] = 0.0;
            }
            drain_sinks(g, g.h.data(), step, &fine, true);
            elapsed = after;
            if (last) break;
        }
        if (call.stopped) {
            start_again(true);
            return true;
        }
        if (!restart) break;
    }
    if (outlet_step()) {
        start_again(true);
        return call.stopped;
    }
    drain_sinks(g, g.h.data(), dt, &fine, false);
    ++c.fine_region_calls;
    for (const fine_face &f : faces) dirs[f.d].q[at(f.i)] = f.moved / dt;
    add_face_volumes(g, c, dt, g.dx);
    return true;
}

// Base and stream-cell variants: sub-steps of the working step until dt is
// covered, redone from the saved depths after every reduction.
void route_with_substeps(explicit_call &call, double dt) {
    overland_grid &g = call.g;
    explicit_step_control &c = call.c;
    // The outlet and the land cells near it (none of them a wetland cell) drain
    // and move their water in sub-steps of their own, as in the lake variant,
    // by the land law of the sweeps; their changes from both sweeps wait for them.
    outlet_faces own = local_substeps && g.left.data() && g.up.data() ? near_outlet(g) : outlet_faces{};
    own.lake_law = false;
    const std::vector<int> *near = own.cells.empty() ? nullptr : &own.sorted;
    // Sub-steps in a fine region where faces fail; the whole grid takes them
    // where that cannot be (the depths are then back at the start).
    if (local_substeps && g.left.data() && g.up.data() && route_substeps_locally(call, dt, own, near)) return;
    // The first attempt starts from the depths as they are (saved at entry, with
    // the depth changes zeroed); a restart copies the saved depths back, and the
    // water lifted from negative depths is booked again from the start.
    const double lifted = g.negative_depth_volume ? *g.negative_depth_volume : 0.0;
    for (bool first_attempt = true;; first_attempt = false) {
        if (!first_attempt) restore_saved_depths(g, c);
        if (g.negative_depth_volume) *g.negative_depth_volume = lifted;
        clear_sinks(g);
        if (call.stream_variant) {
            for (int s = 1; s <= g.stream_count; ++s) {
                g.stream_net[at(s)] = c.saved_stream[0][at(s)];
                g.stream_in[at(s)] = c.saved_stream[1][at(s)];
                g.stream_out[at(s)] = c.saved_stream[2][at(s)];
            }
        }
        clear_face_volumes(g, c);
        double elapsed = 0.0;
        bool restart = false;
        call.held = 0;
        call.drained = 0.0;
        for (;;) {
            // The last sub-step covers only what is left of dt.
            const double step = std::min(call.work, dt - elapsed);
            if (!near && drain_at_substep_start(call, step)) {
                if (call.stopped) return;
                restart = true;
                break;
            }
            const direction first = c.sweep_flag == 0 ? x_direction(g) : y_direction(g);
            const direction second = c.sweep_flag == 0 ? y_direction(g) : x_direction(g);
            if (sweep(call, first, step, true, near) || sweep(call, second, step, true, near) ||
                (near && outlet_substeps(call, own, step, g.dh.data(), g.qx.data(), g.qy.data()))) {
                if (call.stopped) return;
                restart = true;
                break;
            }
            if (call.stream_variant) book_stream_faces(g, step);
            apply_changes(g, call.stream_variant);
            drain_sinks(g, g.h.data(), step);
            add_face_volumes(g, c, step, g.dx);
            elapsed += step;
            if (std::fabs(elapsed - dt) < 0.0001 || elapsed > dt) break;
        }
        if (!restart) return;
    }
}

// Lake-variant face between a land cell and a lake cell: land water above its
// retention flows into a lower lake; a lake standing higher moves nothing here
// (the lake-extent update takes in the cells it reaches). The transfer is limited
// to the land cell's water above retention and, where the lake stands above the
// land's ground, to the face law integrated over the step down to the lake's
// level (depth_to_lake_level); the lake gains exactly what the land cell loses.
// Result: the unit discharge, positive from i toward k.
double lake_face(overland_grid &g, int i, int k, double dt) {
    const bool i_lake = is_lake_cell(g, i);
    const int land = i_lake ? k : i;
    const int lake = i_lake ? i : k;
    const double level = lake_level(g, lake);
    double sf = (g.z[at(land)] + g.h[at(land)] - level) / g.dx + 1e-20;
    if (std::fabs(sf) < 1e-20) sf = 1e-20;
    const double depth = g.h[at(land)] - retention_at(g, land);
    if (sf <= 0.0 || !(depth > 0.0)) return 0.0;
    double q;
    if (g.wetlands_on && g.wetland_id[at(land)] > 0) {
        const wetland_face_values w = wetland_values(g, g.wetland_id[at(land)]);
        const double above = g.h[at(land)] - w.layer_depth;
        q = above > 0.0 ? manning(sf, above, w.roughness) + w.layer_depth * sf * w.seepage
                        : sf * g.h[at(land)] * w.seepage;
    } else {
        q = manning(sf, depth, roughness_at(g, land));
    }
    double transfer = q * dt / g.dx;  // depth leaving the land cell
    if (g.z[at(land)] < level) transfer = depth_to_lake_level(g.z[at(land)] + g.h[at(land)] - level, transfer);
    transfer = std::min(transfer, depth);
    if (!(transfer > 0.0)) return 0.0;
    g.dh[at(land)] -= transfer;
    add_lake_inflow(g, lake, transfer * g.dx * g.dx);
    q = transfer * g.dx / dt;
    return i_lake ? -q : q;
}

// True when face i -> k of the lake variant is one of the fine region's `fine`:
// both cells in it, or one in it and the other a lake cell or one of the cells
// `near` the outlet.
inline bool fine_lake_face(const overland_grid &g, const std::vector<bool> *fine, const std::vector<int> *near,
                           int i, int k) {
    if (!fine) return false;
    const bool fi = (*fine)[at(i)], fk = (*fine)[at(k)];
    return (fi || fk) && (fi || is_lake_cell(g, i) || is_near(near, i)) &&
           (fk || is_lake_cell(g, k) || is_near(near, k));
}

// Face i -> k of the lake variant over `step` seconds from the depths g.h: its
// transfer into g.dh (and the lake's inflow). Result: the unit discharge; `land`
// takes whether the face is between two land cells (and takes the check).
double lake_variant_face(explicit_call &call, int i, int k, double step, bool &land, bool &beyond_gap) {
    overland_grid &g = call.g;
    land = beyond_gap = false;
    const bool i_lake = is_lake_cell(g, i), k_lake = is_lake_cell(g, k);
    if (i_lake && k_lake) return 0.0;
    if (i_lake || k_lake) return lake_face(g, i, k, step);
    const double q = g.wetlands_on && g.wetland_id[at(i)] > 0 ? wetland_face(g, face_bed_slope(g, i, k), i, k)
                                                              : lake_land_flow(g, i, k);
    const double transfer = limit_to_level_gap(g, i, k, q * step / g.dx, call.held);
    g.dh[at(i)] -= transfer;
    g.dh[at(k)] += transfer;
    beyond_gap = beyond_level_gap(g, i, k, transfer);
    land = true;
    return transfer * g.dx / step;
}

// Lake variant: one sweep of a sub-step of `step` seconds. The faces between
// land cells take the whole check of the other variants (celerity, height,
// depth and level gap); true when the call must restart. The faces of the fine
// region `fine`, when given, are left to its sub-steps; with `failing` given,
// the cells of the failing faces go there and the sweep goes on.
bool lake_sweep(explicit_call &call, const direction &dir, double step, const std::vector<int> *near,
                const std::vector<bool> *fine = nullptr, std::vector<int> *failing = nullptr) {
    overland_grid &g = call.g;
    for (int i = 1; i <= g.cells; ++i) {
        const int k = dir.neighbour[at(i)];
        if (k == 0 || (g.dikes_on && (g.dike[at(i)] & dir.dike_bit))) continue;
        if (is_near(near, i) && is_near(near, k)) continue;  // in the outlet's own sub-steps
        if (fine_lake_face(g, fine, near, i, k)) continue;
        bool land, beyond_gap;
        const double q = lake_variant_face(call, i, k, step, land, beyond_gap);
        if (land && failing && fails_check(g, g.h.data(), i, k, q * step / g.dx)) {
            failing->push_back(i);
            failing->push_back(k);
        } else if (land && !failing && check_face(call, dir, i, k, q, step, beyond_gap)) {
            return true;
        }
        dir.q[at(i)] = q;
    }
    return false;
}

// The depth changes into the land cells; the cells near the outlet, when given,
// keep theirs for the outlet's own sub-steps, those of the fine region for its own.
void apply_to_land(overland_grid &g, const std::vector<int> *near, const std::vector<bool> *fine = nullptr) {
    for (int i = 1; i <= g.cells; ++i) {
        if (is_near(near, i) || (fine && (*fine)[at(i)])) continue;
        if (!is_lake_cell(g, i)) g.h[at(i)] += g.dh[at(i)];
        g.dh[at(i)] = 0.0;
    }
}

// Lake variant: the step of the call at dt over the whole grid, with sub-steps
// in a fine region where land faces fail at dt: the cells of those faces and
// fine_margin rings around them (no lake cell; the outlet where its drain
// fails). The rest of the grid takes dt as the
// whole-grid sweeps do; the region's faces (and those between its cells and a
// lake, whose level holds through the call) run in sub-steps of the working
// step from the same depths, its edge faces' water of the whole step coming in
// time shares; each lake books the water of its faces as they moved it.
// Result: true when the call is finished (or stopped); false when the depths,
// lake inflows and sinks are back at the start of the call and the whole grid
// must take the sub-steps of call.work.
bool route_lakes_locally(explicit_call &call, double dt, outlet_faces &own, const std::vector<int> *near,
                         const std::vector<double> &inflow) {
    overland_grid &g = call.g;
    explicit_step_control &c = call.c;
    const auto start_again = [&](bool with_depths) {
        if (with_depths) restore_saved_depths(g, c);
        for (int l = 1; l <= g.lake_count; ++l) g.lakes[l].inflow_volume = inflow[at(l)];
        clear_face_volumes(g, c);
        clear_sinks(g);
        call.held = 0;
        call.drained = 0.0;
    };
    // The whole-grid step at dt, leaving the faces of the region `fine` (when
    // given) alone; with `failing` the cells of the failing faces (and the
    // outlet where its drain fails) are noted and the step goes on. The cells
    // near the outlet, when given, keep their changes for the outlet's own
    // sub-steps (after the region's); otherwise the outlet drains at the start
    // of the step, or of each of the region's sub-steps when it is in the
    // region. True when the call must restart.
    const bool drains = !near && !g.channel_explicit && g.outlet > 0;
    const auto coarse = [&](std::vector<bool> *fine, std::vector<int> *failing) {
        if (drains && !(fine && (*fine)[at(g.outlet)])) {
            if (failing && outlet_courant(g, g.h[at(g.outlet)], dt) >= max_face_courant) {
                failing->push_back(g.outlet);
            } else if (drain_at_substep_start(call, dt)) {
                return true;
            }
        }
        if (lake_sweep(call, x_direction(g), dt, near, fine, failing)) return true;
        apply_to_land(g, near, fine);
        if (lake_sweep(call, y_direction(g), dt, near, fine, failing)) return true;
        apply_to_land(g, near, fine);
        return false;
    };
    // The outlet's own sub-steps over the step, when it has them.
    const auto outlet_step = [&] {
        if (near && outlet_substeps(call, own, dt, g.dh.data(), g.qx.data(), g.qy.data())) return true;
        apply_to_land(g, nullptr, &c.local_fine);
        return false;
    };
    // A region serves the calls_with_reduced_step calls after the one that
    // formed or widened it: the whole-grid step leaves its faces alone at once,
    // and only a face failing outside it sends the step back to the start with a
    // wider region.
    // The region: the cells of the failing faces and the margin. A cell near
    // the outlet is no seed: its faces into the region run there.
    const auto lake_cell = [&](int i) { return is_lake_cell(g, i); };
    if (const std::optional<bool> done = open_fine_region(call, dt, near, coarse, outlet_step, start_again,
                                                          lake_cell, false, false))
        return *done;
    std::vector<bool> &fine = c.local_fine;
    std::vector<int> &list = c.local_cells;
    const std::size_t m = list.size();
    std::vector<double> source(m), given(m), lakes_after(at(g.lake_count) + 1, 0.0);
    for (std::size_t j = 0; j < m; ++j) {
        source[j] = g.dh[at(list[j])];
        g.dh[at(list[j])] = 0.0;
    }
    for (int l = 1; l <= g.lake_count; ++l) lakes_after[at(l)] = g.lakes[l].inflow_volume;
    const long long held = call.held;
    const double drained = call.drained;
    std::vector<double> near_change(own.cells.size());
    for (std::size_t j = 0; j < own.cells.size(); ++j) near_change[j] = g.dh[at(own.cells[j])];

    // The region's faces, with those into it from a lake cell.
    const direction dirs[2] = {x_direction(g), y_direction(g)};
    const auto lake_face = [&](int i, int k) { return fine_lake_face(g, &fine, near, i, k); };
    std::vector<fine_face> faces = region_faces(g, list, near, dirs, lake_cell, lake_face);

    // The region's sub-steps, redone from the depths at the start after a cut.
    for (;;) {
        for (std::size_t j = 0; j < m; ++j) {
            g.h[at(list[j])] = c.saved_depth[at(list[j])];
            g.dh[at(list[j])] = given[j] = 0.0;
        }
        for (fine_face &f : faces) f.moved = 0.0;
        for (std::size_t j = 0; j < own.cells.size(); ++j) g.dh[at(own.cells[j])] = near_change[j];
        for (int l = 1; l <= g.lake_count; ++l) g.lakes[l].inflow_volume = lakes_after[at(l)];
        clear_sinks(g);
        call.held = held;
        call.drained = drained;
        double elapsed = 0.0;
        bool restart = false;
        while (!restart) {
            const double step = std::min(call.work, dt - elapsed);
            const double after = elapsed + step;
            const bool last = std::fabs(after - dt) < 0.0001 || after > dt;
            if (drains && fine[at(g.outlet)] && drain_at_substep_start(call, step)) {
                restart = true;
                break;
            }
            for (fine_face &f : faces) {
                bool land, beyond_gap;
                const double q = lake_variant_face(call, f.i, f.k, step, land, beyond_gap);
                if (land && !call.continue_anyway && check_face(call, dirs[f.d], f.i, f.k, q, step, beyond_gap)) {
                    restart = true;
                    break;
                }
                f.moved += q * step;
            }
            if (restart) break;
            const double fraction = step / dt;
            for (std::size_t j = 0; j < m; ++j) {
                const double share = last ? source[j] - given[j] : source[j] * fraction;
                given[j] += share;
                g.h[at(list[j])] += g.dh[at(list[j])] + share;
                g.dh[at(list[j])] = 0.0;
            }
            drain_sinks(g, g.h.data(), step, &fine, true);
            elapsed = after;
            if (last) break;
        }
        if (call.stopped) {
            start_again(true);
            return true;
        }
        if (!restart) break;
    }
    // The sinks outside the region take the whole step; the region's faces hand
    // on their mean discharge over it.
    if (outlet_step()) {
        start_again(true);
        return call.stopped;
    }
    drain_sinks(g, g.h.data(), dt, &fine, false);
    ++c.fine_region_calls;
    for (const fine_face &f : faces) dirs[f.d].q[at(f.i)] = f.moved / dt;
    add_face_volumes(g, c, dt, g.dx);
    return true;
}

// Lake variant: sub-steps of the working step until dt is covered, each the x
// sweep, its changes applied to the land cells, then the y sweep likewise; redone
// from the saved depths and lake inflows after every reduction.
void route_with_lakes(explicit_call &call, double dt) {
    overland_grid &g = call.g;
    explicit_step_control &c = call.c;
    // The outlet and the land cells near it drain and move their water in
    // sub-steps of their own, as in the fine region of the one pass; their
    // changes from both sweeps wait for them.
    outlet_faces own = near_outlet(g);
    const std::vector<int> *near = own.cells.empty() ? nullptr : &own.sorted;
    std::vector<double> inflow(at(g.lake_count) + 1, 0.0);
    for (int l = 1; l <= g.lake_count; ++l) inflow[at(l)] = g.lakes[l].inflow_volume;
    // Sub-steps in a fine region where faces fail; the whole grid takes them
    // where that cannot be (the depths are then back at the start).
    if (local_substeps && g.left.data() && g.up.data() && route_lakes_locally(call, dt, own, near, inflow)) return;
    for (bool first_attempt = true;; first_attempt = false) {
        if (!first_attempt) restore_saved_depths(g, c);
        for (int l = 1; !first_attempt && l <= g.lake_count; ++l) g.lakes[l].inflow_volume = inflow[at(l)];
        clear_face_volumes(g, c);
        clear_sinks(g);
        double elapsed = 0.0;
        bool restart = false;
        call.held = 0;
        call.drained = 0.0;
        for (;;) {
            const double step = std::min(call.work, dt - elapsed);
            if (!near && drain_at_substep_start(call, step)) {
                restart = true;
                break;
            }
            if (lake_sweep(call, x_direction(g), step, near)) {
                restart = true;
                break;
            }
            apply_to_land(g, near);
            if (lake_sweep(call, y_direction(g), step, near) ||
                (near && outlet_substeps(call, own, step, g.dh.data(), g.qx.data(), g.qy.data()))) {
                restart = true;
                break;
            }
            apply_to_land(g, nullptr);
            drain_sinks(g, g.h.data(), step);
            add_face_volumes(g, c, step, g.dx);
            elapsed += step;
            if (std::fabs(elapsed - dt) < 0.0001 || elapsed > dt) break;
        }
        if (call.stopped) {
            for (int l = 1; l <= g.lake_count; ++l) g.lakes[l].inflow_volume = inflow[at(l)];
            return;
        }
        if (!restart) return;
    }
}

// Work arrays of the step control, sized for this grid.
void prepare_saved_arrays(overland_grid &g, explicit_step_control &c) {
    if (c.saved_depth.empty() || c.saved_depth.last() != at(g.cells))
        alloc_1d_double(c.saved_depth, g.cells);
    if (g.stream_on) {
        for (auto &a : c.saved_stream)
            if (a.empty() || a.last() != at(g.stream_count)) alloc_1d_double(a, g.stream_count);
    }
    // Without its volumes (a failed allocation) the step hands on the last sub-step's flows.
    for (array_1d<double> *a : {&c.step_volume_x, &c.step_volume_y})
        if (c.keep_step_flows && (a->empty() || a->last() != at(g.cells)) &&
            alloc_1d_double(*a, g.cells) != 0)
            c.keep_step_flows = 0;
}

}  // namespace

bool explicit_local_substeps(bool on) {
    const bool before = local_substeps;
    local_substeps = on;
    return before;
}

double explicit_route(overland_grid &g, explicit_step_control &c, double dt) {
    prepare_saved_arrays(g, c);
    if (c.saved_depth.empty() || !(dt > 0.0)) return 0.0;

    // Step control at entry. The one pass saves the depths on its way and writes
    // every face discharge; the other variants start from zeroed changes.
    c.sweep_flag = (c.sweep_flag + 1) % 2;
    const bool one_pass = one_pass_variant(g, c);
    if (!one_pass && g.dh.data() == nullptr) {
        std::printf("Overland flow routing needs the %s of every grid cell, which are missing.\n",
                    "depth changes");
        raise_printed_error();
        return 0.0;
    }
    for (int i = 1; !one_pass && i <= g.cells; ++i) {
        g.dh[at(i)] = 0.0;
        g.qx[at(i)] = 0.0;
        g.qy[at(i)] = 0.0;
        c.saved_depth[at(i)] = g.h[at(i)];
    }
    explicit_call call{g, c, g.stream_on != 0, dt};
    call.step = dt;
    if (c.reduced_count >= 1) {
        // A step reduced in an earlier call never runs longer than this call's step.
        call.work = std::min(c.reduced_step, dt);
        --c.reduced_count;
        c.reduced_in_use = 1;
    } else {
        if (c.reduced_in_use && !g.quiet)
            std::printf("Resetting time step to %4.2lf for overland flow...\n", dt);
        c.reduced_in_use = 0;
    }
    if (g.stream_on) {
        for (int s = 1; s <= g.stream_count; ++s) {
            c.saved_stream[0][at(s)] = g.stream_net[at(s)];
            c.saved_stream[1][at(s)] = g.stream_in[at(s)];
            c.saved_stream[2][at(s)] = g.stream_out[at(s)];
        }
    }

    c.substeps = 0;
    if (g.lakes_on && !g.stream_on) {
        route_with_lakes(call, dt);
    } else if (one_pass) {
        // The fine region grows through all four neighbour tables.
        const bool local = local_substeps && g.left.data() && g.up.data();
        if (!local || route_locally(call, dt) == local_outcome::whole_grid)
            route_in_one_pass(call, dt);
    } else {
        route_with_substeps(call, dt);
    }

    if (call.stopped) {
        std::copy(c.saved_depth.data() + 1, c.saved_depth.data() + g.cells + 1, g.h.data() + 1);
        clear_sinks(g);
        return 0.0;
    }
    if (g.weirs_on) weir_flux(g, dt);
    record_overland_call(g, dt, call.work);
    // The survey of the one pass holds for the depths and discharges handed on,
    // with the outlet's drain taken into account below.
    c.survey_valid = one_pass && call.survey_sound && !g.weirs_on && !(c.keep_step_flows && c.substeps > 1) &&
                     g.sink_count == 0;
    c.survey_wet = call.survey_wet;
    c.survey_flows = call.survey_flows;
    if (g.steps) g.steps->held_faces += call.held;

    // The outlet drained at the start of each sub-step (or of the whole step); the
    // step hands on the mean discharge of its drain.
    const double result = call.drained * g.dx * g.dx / dt;

    for (int i = 1; !one_pass && i <= g.cells; ++i) {
        g.qx[at(i)] *= g.dx;
        g.qy[at(i)] *= g.dx;
    }
    // A divided step hands on each face's mean discharge over the step: the last
    // sub-step's would not carry the water the step moved.
    for (int i = 1; c.keep_step_flows && c.substeps > 1 && i <= g.cells; ++i) {
        g.qx[at(i)] = c.step_volume_x[at(i)] / dt;
        g.qy[at(i)] = c.step_volume_y[at(i)] / dt;
    }
    return result;
}

double route_overland_explicit(model_state &s, double dt) {
    overland_grid g;
    if (!overland_grid_of(s, g)) return 0.0;
    // Only the variants with separate sweeps keep depth changes per cell.
    if (!one_pass_variant(g, s.explicit_control)) {
        array_1d<double> &dh = s.depth_change;
        if ((dh.empty() || dh.last() != at(g.cells)) && alloc_1d_double(dh, g.cells) != 0) {
            std::printf("Error allocating memory for variable %s\n", "overland depth changes");
            raise_printed_error();
            return 0.0;
        }
        g.dh = row_ref<double>(dh.data(), dh.last());
    }
    // Every process that reads the flows after the routing (erosion, constituents,
    // pipe inlets, outputs) takes the mean of a divided step.
    s.explicit_control.keep_step_flows = 1;
    return explicit_route(g, s.explicit_control, dt);
}
