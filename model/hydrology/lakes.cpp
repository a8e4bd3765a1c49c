// Lakes that grow and shrink over the terrain. Overland lakes take and give back
// neighbouring cells in order of their level (olake_extent, called by the
// overland-lake piece); channel-network lakes flood their listed cells in order
// (update_lake_extent, called by the channel step, the end of an event and the
// hourly lake step), and evaporate hour by hour in long-term runs (lake_step).
#include "model/hydrology/lakes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/core/state/channel_network.h"
#include "model/channel/channel.h"
#include "model/channel/channel_lake_level.h"
#include "model/core/errors.h"
#include "model/core/globals.h"
#include "model/hydrology/evapotranspiration.h"
#include "model/hydrology/hydrology_services.h"
#include "model/hydrology/soil_water_services.h"
#include "model/core/cell_arrays.h"
#include "model/core/mass_ledger.h"
#include "model/core/model_state.h"
#include "model/core/run_options.h"

namespace {

bool failed() { return error_record.fatal != 0; }

// ---- sort2 ----

void swap_entries(array_1d<double> &key, array_1d<int> &companion, int a, int b) {
    std::swap(key[at(a)], key[at(b)]);
    std::swap(companion[at(a)], companion[at(b)]);
}

constexpr int insertion_limit = 7;
constexpr int stack_limit = 50;

// ---- overland lakes ----

// Sides of a cell, as the dike codes carry them.
constexpr int side_top = 1, side_right = 2, side_bottom = 4, side_left = 8;
constexpr int sides[4] = {side_top, side_right, side_bottom, side_left};
// Levels closer than this to a group's first level belong to that group (m).
constexpr double group_tolerance = 0.0001;

int neighbour(const model_state &s, int i, int side) {
    switch (side) {
    case side_top: return s.up[at(i)];
    case side_right: return s.right[at(i)];
    case side_bottom: return s.down[at(i)];
    default: return s.left[at(i)];
    }
}

// Groups of the levels level[1..m] (ascending or descending): an entry joins the
// open group while it lies within the tolerance of the group's first level.
// Fills the member counts and their running sums (sum[0] = 0); returns G.
int form_groups(const array_1d<double> &level, int m, array_1d<int> &count, array_1d<int> &sum) {
    int groups = 0;
    double first = 0.0;
    for (int e = 1; e <= m; ++e) {
        if (groups == 0 || !(std::fabs(level[at(e)] - first) < group_tolerance)) {
            ++groups;
            count[at(groups)] = 0;
            first = level[at(e)];
        }
        ++count[at(groups)];
    }
    sum[0] = 0;
    for (int g = 1; g <= groups; ++g) sum[at(g)] = sum[at(g - 1)] + count[at(g)];
    return groups;
}

// Level of the first entry of group g.
double group_level(const array_1d<double> &level, const array_1d<int> &sum, int g) {
    return level[at(sum[at(g - 1)] + 1)];
}

// The cells of lake k in cell order: its listed cells (those it held when the
// update began) merged with the cells it has joined since (ascending), the ones
// that left it skipped. Calls visit(cell) for each.
struct lake_cells {
    const int *listed;
    int listed_count;
    const int *joined;
    int joined_count;
};

template <class visit_fn>
void for_each_lake_cell(const model_state &s, int k, const lake_cells &cells, visit_fn visit) {
    int a = 0, b = 0;
    while (a < cells.listed_count || b < cells.joined_count) {
        const bool from_listed =
            b >= cells.joined_count || (a < cells.listed_count && cells.listed[a] < cells.joined[b]);
        const int i = from_listed ? cells.listed[a++] : cells.joined[b++];
        if (s.overland_lake_id[at(i)] == k) visit(i);
    }
}

// The level at which the lake's cells hold its volume. The group walk places
// candidates of one group at the group's first level, and a wet candidate that
// joins brings all its water even where it stood above the walk's level; the
// level is set from the volume so that no water is made or lost. The ground is
// summed in cell order.
double level_holding_volume(const model_state &s, int k, double area, const lake_cells &members) {
    double ground = 0.0;
    int cells = 0;
    for_each_lake_cell(s, k, members, [&](int i) {
        ground += s.elevation[at(i)];
        ++cells;
    });
    return (s.lakes[at(k)].volume / area + ground) / cells;
}

struct lake_call {
    model_state &s;
    overland_lake_work &w;
    int k;          // lake number
    double area;    // of one cell (m2)
    double dv, h;   // volume change of the step (m3), trial level (m)
    lake_cells members;
};

// ---- the fill of a rising lake ----

// Marks of overland_lake_work::candidate_mark.
constexpr int waiting = 1, in_fill = 2;

void mark_cell(overland_lake_work &w, int &marked, int cell, int mark) {
    if (w.candidate_mark[at(cell)] == 0) w.marked[at(++marked)] = cell;
    w.candidate_mark[at(cell)] = mark;
}

// The binary heap of the cells a fill reaches next, lowest level first.
struct fill_heap {
    overland_lake_work &w;
    int size = 0;
    void push(int cell, double level) {
        int i = ++size;
        for (; i > 1 && w.heap_level[at(i / 2)] > level; i /= 2) {
            w.heap_level[at(i)] = w.heap_level[at(i / 2)];
            w.heap_cell[at(i)] = w.heap_cell[at(i / 2)];
        }
        w.heap_level[at(i)] = level;
        w.heap_cell[at(i)] = cell;
    }
    void pop() {
        const double level = w.heap_level[at(size)];
        const int cell = w.heap_cell[at(size)];
        --size;
        int i = 1;
        for (int child = 2; child <= size; i = child, child *= 2) {
            if (child < size && w.heap_level[at(child + 1)] < w.heap_level[at(child)]) ++child;
            if (!(w.heap_level[at(child)] < level)) break;
            w.heap_level[at(i)] = w.heap_level[at(child)];
            w.heap_cell[at(i)] = w.heap_cell[at(child)];
        }
        if (size >= 1) {
            w.heap_level[at(i)] = level;
            w.heap_cell[at(i)] = cell;
        }
    }
};

// Cells whose water the fill never takes: the stream cells of the channels and
// the cells of channel lakes (their water belongs to the channel network).
bool channel_water_cell(const model_state &s, int c) {
    return (!s.stream_cell_id.empty() && at(c) <= s.stream_cell_id.last() && s.stream_cell_id[at(c)] > 0) ||
           (s.channel_lake_count > 0 && !s.cell_channel_lake.empty() && at(c) <= s.cell_channel_lake.last() &&
            s.cell_channel_lake[at(c)] > 0);
}

// True when the side of cell c is open to the water of a lake: its neighbour
// exists and c's own dike does not close the side.
int open_neighbour(const model_state &s, int c, int side) {
    if (s.dike_on && !s.dike_code.empty() && (s.dike_code[at(c)] & side)) return 0;
    return neighbour(s, c, side);
}

// The level at which the rising water of a fill reaches cell c: its ground, or
// the surface of the lake it belongs to.
double reach_level(const model_state &s, int c) {
    const int j = s.overland_lake_id[at(c)];
    return j > 0 ? s.lakes[at(j)].elevation : s.elevation[at(c)];
}

struct fill_state {
    model_state &s;
    overland_lake_work &w;
    fill_heap heap;
    int k;               // the lake that fills
    double area;         // of one cell (m2)
    double volume;       // the water of the fill (m3)
    double ground = 0.0; // the summed ground of its cells (m)
    int cells = 0, marked = 0;
    double level() const { return (volume / area + ground) / cells; }
    // Adds cell c to the fill and queues its open neighbours.
    void take(int c) {
        mark_cell(w, marked, c, in_fill);
        w.fill_cells[at(++cells)] = c;
        ground += s.elevation[at(c)];
        for (int side : sides) {
            const int nb = open_neighbour(s, c, side);
            if (nb < 1 || w.candidate_mark[at(nb)] != 0 || channel_water_cell(s, nb)) continue;
            mark_cell(w, marked, nb, waiting);
            heap.push(nb, reach_level(s, nb));
        }
    }
};

// Where the water of a fill that reaches land cell c at level `level` goes when
// c is the edge of its basin: c itself when it drains the grid (the outlet
// without channel routing, an overland boundary cell); else the open neighbour
// of c outside the fill that lies lowest, when it lies below `level` (beyond a
// saddle). 0 when c is no edge of the basin.
int pour_target(const fill_state &f, int c, double level) {
    const model_state &s = f.s;
    if (c == s.outlet_cell && !channel_routing_on(s)) return c;
    if (s.overland_boundary_on && !s.ov_boundary_type.empty() && s.ov_boundary_type[at(c)] != 0) return c;
    int target = 0;
    double lowest = level;
    for (int side : sides) {
        const int nb = open_neighbour(s, c, side);
        if (nb < 1 || f.w.candidate_mark[at(nb)] == in_fill) continue;
        const double reach = reach_level(s, nb);
        if (reach < lowest) {
            lowest = reach;
            target = nb;
        }
    }
    return target;
}

// The constituent mass of lake k that leaves with `share` of its water: onto
// cell `cell`, or into lake `into` when it is not 0.
void move_lake_mass(model_state &s, int k, double share, int cell, int into) {
    array_2d<double> &held = s.overland_lake_mass;
    if (held.empty() || !(share > 0.0) || at(k) > held.cols()) return;
    for (int q = 1; q <= s.constituent_count && at(q) <= held.rows(); ++q) {
        const double given = held[at(q)][at(k)] * std::min(share, 1.0);
        held[at(q)][at(k)] -= given;
        if (into > 0 && at(into) <= held.cols()) {
            held[at(q)][at(into)] += given;
            continue;
        }
        double *mass = s.transport_tables[transport_table::mass].row(q);
        if (mass && cell <= s.transport_tables[transport_table::mass].columns()) mass[cell] += given;
        if (at(q) <= s.ov_from_lake_dmt.count()) s.ov_from_lake_dmt[q] += given;
    }
}

// The water above the spill level `level` of a fill that reached land cell c
// leaves the lake over c: onto the cell beyond (target), or into the lake that
// cell belongs to (its update takes it in), or onto c itself where c drains
// the grid or the cell beyond is a channel's.
void spill(fill_state &f, int c, int target, double level) {
    model_state &s = f.s;
    // The water below the spill level (cells of the lake above it, which a lake
    // laid above its basin's edge may hold, leave it).
    double kept = 0.0;
    for (int e = 1; e <= f.cells; ++e) kept += std::max(level - s.elevation[at(f.w.fill_cells[at(e)])], 0.0);
    kept *= f.area;
    const double excess = f.volume - kept;
    if (!(excess > 0.0)) return;
    const double share = excess / f.volume;
    const int into = s.overland_lake_id[at(target)];
    const double step = s.rain_clock.interval * 86400.0;
    if (target == s.outlet_cell && target == c && step > 0.0) {
        // Over the outlet the water leaves the grid in the step: it pours onto the
        // outlet cell, which drains it with the step's outlet discharge.
        s.water.move(ledger_node::overland_lakes, ledger_node::surface, excess);
        s.water.move(ledger_node::surface, ledger_node::outlet, excess);
        s.overland_lake_flow_out += excess;
        s.outflow_volume += excess;
        if (s.ov_con_trans_mode) s.constituent_outflow_volume += excess;
        s.outlet_discharge += excess / step;
        move_lake_mass(s, f.k, share, c, 0);
    } else if (into > 0) {
        f.w.handed_over[at(into)] += excess;
        move_lake_mass(s, f.k, share, 0, into);
    } else {
        const int onto = channel_water_cell(s, target) ? c : target;
        s.depth[at(onto)] += excess / f.area;
        s.water.move(ledger_node::overland_lakes, ledger_node::surface, excess);
        s.overland_lake_flow_out += excess;
        move_lake_mass(s, f.k, share, onto, 0);
    }
    f.volume = kept;
}

void print_meeting(const model_state &s, int k, int j, double level) {
    if (!s.quiet) std::printf("Lake %d meets lake %d at %.3f m: from now on they are one lake, lake %d.\n", k, j,
                              level, std::min(k, j));
    if (s.summary_file)
        std::fprintf(s.summary_file, "Lake %d meets lake %d at %.3f m: from now on they are one lake, lake %d.\n", k,
                     j, level, std::min(k, j));
}

// Lake j joins the fill of lake k: its cells, its water and the water of its
// step not yet taken in.
void merge_into_fill(fill_state &f, int j) {
    model_state &s = f.s;
    overland_lake_work &w = f.w;
    print_meeting(s, f.k, j, f.level());
    lake_record &other = s.lakes[at(j)];
    f.volume += other.volume + w.handed_over[at(j)];
    w.handed_over[at(j)] = 0.0;
    move_lake_mass(s, j, 1.0, 0, f.k);
    // Lakes meet seldom: its cells are found on the whole grid (the lists of the
    // update miss those it took in this update).
    for (int c = 1; c <= s.cell_count; ++c)
        if (s.overland_lake_id[at(c)] == j && w.candidate_mark[at(c)] != in_fill) f.take(c);
    other.volume = 0.0;
    other.cell_count = 0;
    other.merged_into = f.k;
}

// The cells of the fill hold its water from the lowest up; those above the
// level at which they do so (ground at or above it) leave the lake, all but
// the lowest. Needed only where a lake that met a lower one sinks below ground
// it stood over, or a lake laid above its basin's edge spills below cells of
// its own. Returns the level.
double settle_fill(fill_state &f) {
    model_state &s = f.s;
    overland_lake_work &w = f.w;
    int m = f.cells;
    for (int e = 1; e <= m; ++e) {
        w.side_mask[at(e)] = w.fill_cells[at(e)];
        w.release_key[at(e)] = s.elevation[at(w.fill_cells[at(e)])];
    }
    if (m > 1) sort2(w.release_key, w.side_mask, m);
    double ground = 0.0, level = 0.0;
    int wet = 0;
    while (wet < m) {
        ground += w.release_key[at(++wet)];
        level = (f.volume / f.area + ground) / wet;
        if (wet == m || !(level > w.release_key[at(wet + 1)])) break;
    }
    for (int e = wet + 1; e <= m; ++e) s.overland_lake_id[at(w.side_mask[at(e)])] = 0;
    f.cells = wet;
    return level;
}

// A rising lake fills its basin: from its cells the water takes, lowest ground
// first, every connected cell whose ground lies below its level (with the water
// standing on it); a cell of another lake that it reaches joins with its lake
// (the two lakes meet); and where the next cell is the edge of the basin (the
// water would go on over it to lower ground, or leave the grid), the lake stands
// at that cell's ground and the water above it leaves over that cell.
void fill_lake(model_state &s, overland_lake_work &w, int k, double area, double dv) {
    lake_record &lake = s.lakes[at(k)];
    fill_state f{s, w, fill_heap{w}, k, area, dv};
    for (int i = w.member_start[at(k)]; i < w.member_start[at(k + 1)]; ++i) {
        const int c = w.member_cells[at(i)];
        if (s.overland_lake_id[at(c)] == k && w.candidate_mark[at(c)] != in_fill) f.take(c);
    }
    // The water the lake holds at its level over its cells, and the step's.
    f.volume += (f.cells * lake.elevation - f.ground) * area;
    double level = f.level();
    bool spilled = false;
    while (f.heap.size > 0) {
        const int c = w.heap_cell[1];
        const double reach = w.heap_level[1];
        if (w.candidate_mark[at(c)] == in_fill) {  // taken with its lake
            f.heap.pop();
            continue;
        }
        if (!(f.level() > reach)) break;
        const int j = s.overland_lake_id[at(c)];
        if (j > 0) {
            f.heap.pop();
            merge_into_fill(f, j);
            continue;
        }
        const int target = pour_target(f, c, reach);
        if (target > 0) {
            spill(f, c, target, reach);
            level = reach;
            spilled = true;
            break;
        }
        f.heap.pop();
        const double water = s.depth[at(c)] * area;
        s.water.move(ledger_node::surface, ledger_node::overland_lakes, water);
        s.overland_lake_flow_in += water;
        f.volume += water;
        s.depth[at(c)] = 0.0;
        f.take(c);
    }
    if (!spilled) level = f.level();
    // The cells of the fill belong to the lake with the lowest number of those
    // that met.
    int survivor = k;
    for (int e = 1; e <= f.cells; ++e) {
        const int j = s.overland_lake_id[at(w.fill_cells[at(e)])];
        if (j > 0 && j < survivor) survivor = j;
    }
    for (int e = 1; e <= f.cells; ++e) s.overland_lake_id[at(w.fill_cells[at(e)])] = survivor;
    bool above = false;
    for (int e = 1; e <= f.cells && !above; ++e) above = !(s.elevation[at(w.fill_cells[at(e)])] < level);
    if (above) level = settle_fill(f);
    for (int e = 1; e <= f.marked; ++e) w.candidate_mark[at(w.marked[at(e)])] = 0;
    if (survivor != k) {
        lake_record &kept = s.lakes[at(survivor)];
        kept.merged_into = 0;
        lake.merged_into = survivor;
        lake.volume = 0.0;
        lake.cell_count = 0;
        for (lake_record &other : s.lakes)
            if (other.merged_into == k) other.merged_into = survivor;
    }
    lake_record &result = s.lakes[at(survivor)];
    result.volume = f.volume;
    result.cell_count = f.cells;
    result.elevation = level;
}

void report_not_enough_volume(int k) {
    std::printf("Not enough volume in lake %d to satisfy drainage demand.\n", k);
    std::printf("Program stopped in olake_extent\n");
    raise_printed_error();
}

// Steps F1 to F7: the lake falls and gives back gained cells that emerge.
void lower_lake(lake_call &c) {
    model_state &s = c.s;
    overland_lake_work &w = c.w;
    lake_record &lake = s.lakes[at(c.k)];
    const int cells = lake.cell_count;

    // F2. A lake may fall only while it holds cells beyond its initial map.
    int gained = 0, emerging = 0;
    for_each_lake_cell(s, c.k, c.members, [&](int i) {
        if (s.overland_lake_id_copy[at(i)] <= 0) ++gained;
        if (s.elevation[at(i)] > c.h) ++emerging;
    });
    if (gained == 0) {
        std::printf("Lake %d is being drained below its' original elevation.  This is not\n", c.k);
        std::printf("allowed.  Re-size your initial lake. Program stopped.\n");
        raise_printed_error();
        return;
    }
    // F3. No cell emerges: the surface falls over the lake's own cells.
    if (emerging == 0) {
        lake.elevation = c.h;
        lake.volume += c.dv;
        return;
    }

    // F4. Gained cells, highest ground first, at most L - 1 of them.
    int count = 0;
    for_each_lake_cell(s, c.k, c.members, [&](int i) {
        if (s.overland_lake_id_copy[at(i)] > 0) return;
        ++count;
        w.side_mask[at(count)] = i;
        w.release_key[at(count)] = c.h - s.elevation[at(i)];
    });
    if (count > 1) sort2(w.release_key, w.side_mask, count);
    const int m = std::min(count, w.list_size - 1);
    if (m < 1) {
        lake.elevation = c.h;
        lake.volume += c.dv;
        return;
    }
    for (int e = 1; e <= m; ++e) w.candidate_level[at(e)] = s.elevation[at(w.side_mask[at(e)])];

    // F5 and F6. Walk down through the groups of ground levels.
    const int groups = form_groups(w.candidate_level, m, w.group_count, w.group_sum);
    double volume =
        (lake.elevation - group_level(w.candidate_level, w.group_sum, 1)) * cells * c.area;
    double last = volume;
    int j = 1;
    while (j < groups) {
        const double next = volume + (cells - w.group_sum[at(j)]) *
                                         (group_level(w.candidate_level, w.group_sum, j) -
                                          group_level(w.candidate_level, w.group_sum, j + 1)) *
                                         c.area;
        last = next;
        if (next + c.dv > 0.0) break;
        volume = next;
        ++j;
    }
    const int remaining = cells - w.group_sum[at(j)];
    if (last < 0.0 || remaining < 1) {
        report_not_enough_volume(c.k);
        return;
    }

    // F7. The new level; gained cells above it leave the lake.
    const double level =
        group_level(w.candidate_level, w.group_sum, j) + (volume + c.dv) / (remaining * c.area);
    for (int e = m; e >= 1; --e) {
        const int cell = w.side_mask[at(e)];
        if (!(s.elevation[at(cell)] > level)) continue;
        s.overland_lake_id[at(cell)] = 0;
        --lake.cell_count;
    }
    lake.volume += c.dv;
    lake.elevation = level;
    if (lake.cell_count > 0) lake.elevation = level_holding_volume(s, c.k, c.area, c.members);
}

bool holds_gained_cells(const model_state &s, int k, const lake_cells &members) {
    bool gained = false;
    for_each_lake_cell(s, k, members, [&](int i) {
        if (s.overland_lake_id_copy[at(i)] <= 0) gained = true;
    });
    return gained;
}

// A lake that falls below its initial level, or that falls on its initial cells
// alone: its water settles on the terrain of its cells. The level is the one at
// which the cells below it hold the lake's volume; every cell whose ground the
// water leaves (ground at or above that level), initial or gained, leaves the
// lake, except the lowest, which keeps an emptied lake's place (its level then
// the cell's ground). The outflow took the water from the lake, so the lake
// cannot give more than it holds.
void settle_on_terrain(lake_call &c) {
    model_state &s = c.s;
    overland_lake_work &w = c.w;
    lake_record &lake = s.lakes[at(c.k)];
    const double volume = lake.volume + c.dv;
    // The volume is summed from the level over the cells, so an emptied lake may
    // hold a rounding's worth below zero.
    if (volume < -1e-6) {
        report_not_enough_volume(c.k);
        return;
    }
    int m = 0;
    for_each_lake_cell(s, c.k, c.members, [&](int i) {
        ++m;
        w.side_mask[at(m)] = i;
        w.release_key[at(m)] = s.elevation[at(i)];
    });
    if (m < 1) return;
    if (m > 1) sort2(w.release_key, w.side_mask, m);
    // The lowest j cells hold the volume at (volume / A + their ground) / j when
    // that level does not reach the next cell's ground.
    double ground = 0.0, level = 0.0;
    int wet = 0;
    while (wet < m) {
        ground += w.release_key[at(++wet)];
        level = (volume / c.area + ground) / wet;
        if (wet == m || !(level > w.release_key[at(wet + 1)])) break;
    }
    for (int e = wet + 1; e <= m; ++e) {
        s.overland_lake_id[at(w.side_mask[at(e)])] = 0;
        --lake.cell_count;
    }
    lake.volume = volume;
    lake.elevation = level;
}

// Lists every lake's cells in cell order (a counting sort by lake number), so that
// each lake visits its own cells only: lake k's are member_cells[member_start[k]]
// up to member_start[k + 1] - 1. Made at each update; a lake changes only its own
// cells and cells of no lake, so the lists of the lakes still to come stay right.
bool list_lake_cells(model_state &s, overland_lake_work &w) {
    const int n = s.cell_count, lakes = s.overland_lake_count;
    if (w.member_start.empty() || w.member_start.last() != at(lakes + 1)) {
        if (alloc_1d_int(w.member_start, lakes + 1) != 0 || alloc_1d_int(w.member_next, lakes + 1) != 0 ||
            alloc_1d_double(w.handed_over, lakes) != 0)
            return false;
    }
    int *start = w.member_start.data(), *next = w.member_next.data();
    std::fill(start, start + lakes + 2, 0);
    const int *id = s.overland_lake_id.data();
    for (int i = 1; i <= n; ++i)
        if (id[i] >= 1 && id[i] <= lakes) ++start[id[i] + 1];
    for (int k = 1; k <= lakes + 1; ++k) start[k] += start[k - 1];
    std::copy(start, start + lakes + 2, next);
    int *cells = w.member_cells.data();
    for (int i = 1; i <= n; ++i)
        if (id[i] >= 1 && id[i] <= lakes) cells[next[id[i]]++] = i;
    return true;
}

// ---- channel-network lakes ----

// Grid cell of listed position t of a lake, 0 when it lies outside the watershed.
int listed_cell(const model_state &s, const channel_lake &lake, int t) {
    if (t < 1 || at(t) >= lake.search.size()) return 0;
    const auto rc = lake.search[at(t)];
    const array_2d<int> &grid = s.cell_number_grid;
    if (grid.empty() || rc[0] < 0 || rc[1] < 0 || at(rc[0]) > grid.rows() || at(rc[1]) > grid.cols())
        return 0;
    const int c = grid[at(rc[0])][at(rc[1])];
    return c >= 1 && c <= s.cell_count ? c : 0;
}

void report_listed_cell_outside(const channel_lake &lake, int k, int t) {
    const auto rc = lake.search[at(t)];
    std::printf("Lake %d lists the grid cell [%d][%d], which lies outside the watershed.\n", k,
                rc[0], rc[1]);
    raise_printed_error();
}

bool groundwater_codes(const model_state &s) {
    return s.groundwater_on && !s.gw_boundary_code.empty() &&
           s.gw_boundary_code.last() >= at(s.cell_count);
}

// A flooded cell's constituent mass joins the lake's mass taken over from cells.
void take_cell_mass(model_state &s, int k, int cell) {
    channel_work &w = s.chan;
    const double_table &mass = s.transport_tables[transport_table::mass];
    const double_table &conc = s.transport_tables[transport_table::concentration];
    for (int q = 1; q <= w.constituent_count; ++q) {
        if (w.lake_ov_inflow_mass.empty() || at(q) > w.lake_ov_inflow_mass.rows() ||
            at(k) > w.lake_ov_inflow_mass.cols())
            return;
        double *m = mass.row(q);
        if (m && cell <= mass.columns()) {
            w.lake_ov_inflow_mass[at(q)][at(k)] += m[cell];
            // The mass leaves the overland water for the lake.
            post_mass(s, q, ledger_node::surface, ledger_node::cells_to_lakes, m[cell]);
            m[cell] = 0.0;
        }
        double *cc = conc.row(q);
        if (cc && cell <= conc.columns()) cc[cell] = 0.0;
    }
}

// Lake concentrations after the update: mass over volume, 0 for an empty lake.
void lake_concentrations(model_state &s, int k, double volume) {
    channel_work &w = s.chan;
    for (int q = 1; q <= w.constituent_count; ++q) {
        if (w.lake_conc.empty() || w.lake_mass.empty() || at(q) > w.lake_conc.rows() ||
            at(k) > w.lake_conc.cols() || at(q) > w.lake_mass.rows() || at(k) > w.lake_mass.cols())
            return;
        w.lake_conc[at(q)][at(k)] = volume > 0.0 ? w.lake_mass[at(q)][at(k)] / volume : 0.0;
    }
}

// Step 3: a falling lake gives back its last listed cell t.
bool release_cell(model_state &s, int k, int t) {
    const channel_lake &lake = s.channels.lakes[at(k)];
    const int c = listed_cell(s, lake, t);
    if (c == 0) {
        report_listed_cell_outside(lake, k, t);
        return false;
    }
    s.cell_channel_lake[at(c)] = 0;
    s.lake_change_flag[at(c)] = -1;
    std::printf("Removing cell %d from lake\n", c);
    s.depth[at(c)] = 0.0;
    if (groundwater_codes(s) && !s.chan.gw_code_copy.empty() && at(c) <= s.chan.gw_code_copy.last())
        s.gw_boundary_code[at(c)] = s.chan.gw_code_copy[at(c)];
    return true;
}

// Step 4: a rising lake takes its next listed cell t, with the water on it.
bool take_cell(model_state &s, int k, int t) {
    channel_lake &lake = s.channels.lakes[at(k)];
    const int c = listed_cell(s, lake, t);
    if (c == 0) {
        report_listed_cell_outside(lake, k, t);
        return false;
    }
    const int other = s.cell_channel_lake[at(c)];
    if (other > 0 && other != k) {
        const auto rc = lake.search[at(t)];
        std::printf("Lake %d (link %d) has risen onto the grid cell [%d][%d], which lake %d holds; list each "
                    "cell in one lake only.\n",
                    k, lake.link, rc[0], rc[1], other);
        std::printf("Your lake has potentially merged with another lake.....\n");
        std::printf("Current KORVA formulation is not up for this. Will be soon.\n");
        std::printf("KORVA Terminating.\n");
        raise_printed_error();
        return false;
    }
    s.cell_channel_lake[at(c)] = k;
    s.lake_change_flag[at(c)] = 1;
    if (groundwater_codes(s)) s.gw_boundary_code[at(c)] = 7;
    const double depth = s.depth[at(c)];
    if (depth > 0.0) {
        const double water = depth * s.cell_size * s.cell_size;
        s.water.move(ledger_node::surface, ledger_node::channel_lakes, water);
        lake.volume += water;
        lake.volume_in += water;
        lake.taken_over += water;
        if (s.chan_con_trans && s.chan.constituent_count > 0) take_cell_mass(s, k, c);
    }
    std::printf("Lake %d is taking cell %d with depth %lf\n", k, c, depth);
    s.depth[at(c)] = 0.0;
    return true;
}

// Whether lake k now covers all its listed cells and stands above the ground of
// each: it rises with their area from here (a note says so once).
void note_whole_list(model_state &s, int k, double wse) {
    const channel_lake &lake = s.channels.lakes[at(k)];
    if (s.lake_extent_warned || lake.flooded_cells < lake.search_count) return;
    for (int t = 1; t <= lake.search_count; ++t) {
        const int c = listed_cell(s, lake, t);
        if (c == 0 || !(wse > s.elevation[at(c)])) return;
    }
    const auto rc = lake.search[at(lake.search_count)];
    // Normal for a lake drawn over its whole basin; a note, not a warning.
    std::printf("Lake #%d covers all %d cells of its search list (NUMPTS); above them it "
                "rises with their area.\nTo let it spread further, list more cells; the "
                "last one listed is [%d][%d].\n",
                k, lake.search_count, rc[0], rc[1]);
    s.lake_extent_warned = 1;
}

}  // namespace

void sort2(array_1d<double> &key, array_1d<int> &companion, int n) {
    int stack[stack_limit + 1] = {};
    int depth = 0, l = 1, ir = n;
    for (;;) {
        if (ir - l < insertion_limit) {
            for (int j = l + 1; j <= ir; ++j) {
                const double a = key[at(j)];
                const int b = companion[at(j)];
                int i = j - 1;
                for (; i >= l && key[at(i)] > a; --i) {
                    key[at(i + 1)] = key[at(i)];
                    companion[at(i + 1)] = companion[at(i)];
                }
                key[at(i + 1)] = a;
                companion[at(i + 1)] = b;
            }
            if (depth == 0) return;
            ir = stack[depth];
            l = stack[depth - 1];
            depth -= 2;
            continue;
        }
        const int k = (l + ir) / 2;
        swap_entries(key, companion, k, l + 1);
        if (key[at(l + 1)] > key[at(ir)]) swap_entries(key, companion, l + 1, ir);
        if (key[at(l)] > key[at(ir)]) swap_entries(key, companion, l, ir);
        if (key[at(l + 1)] > key[at(l)]) swap_entries(key, companion, l + 1, l);
        int i = l + 1, j = ir;
        const double a = key[at(l)];
        const int b = companion[at(l)];
        for (;;) {
            do ++i;
            while (key[at(i)] < a);
            do --j;
            while (key[at(j)] > a);
            if (j < i) break;
            swap_entries(key, companion, i, j);
        }
        key[at(l)] = key[at(j)];
        companion[at(l)] = companion[at(j)];
        key[at(j)] = a;
        companion[at(j)] = b;
        depth += 2;
        if (depth > stack_limit) {
            std::printf("NSTACK too small in sort2, called by olake_extent.  This is likely caused\n");
            std::printf("by the lake growth/shrinkage algorithm being stifled by too many grid cells\n");
            std::printf("with exactly the same elevation.  A likely fix is to make sure that your lake\n");
            std::printf("does not have flat topography. Program stopped.\n");
            raise_printed_error();
            return;
        }
        if (ir - i + 1 >= j - l) {
            stack[depth] = ir;
            stack[depth - 1] = i;
            ir = j - 1;
        } else {
            stack[depth] = j - 1;
            stack[depth - 1] = l;
            l = i;
        }
    }
}

double overland_lake_volume_change(const model_state &s, int k) {
    const lake_record &lake = s.lakes[at(k)];
    return lake.rain_volume + lake.inflow_volume;
}

double overland_lake_volume(const model_state &s) {
    double volume = 0.0;
    for (int k = 1; k <= s.overland_lake_count && static_cast<std::size_t>(k) < s.lakes.size(); ++k)
        volume += s.lakes[static_cast<std::size_t>(k)].volume;
    return volume;
}

double channel_lake_volume(const model_state &s) {
    double volume = 0.0;
    for (int k = 1; k <= s.channels.lake_count && static_cast<std::size_t>(k) < s.channels.lakes.size(); ++k)
        volume += s.channels.lakes[static_cast<std::size_t>(k)].volume;
    return volume;
}

void olake_extent(model_state &s) {
    if (s.overland_lake_count < 1 || s.cell_count < 1) return;
    if (s.overland_lake_id.empty() || s.overland_lake_id_copy.empty() ||
        s.lakes.size() <= at(s.overland_lake_count))
        return;
    if (make_overland_lake_work(s) != 0) return;
    overland_lake_work &w = s.olake_work;
    if (!list_lake_cells(s, w)) return;
    const double area = s.cell_size * s.cell_size;
    const int count = s.overland_lake_count;
    for (int k = 1; k <= count; ++k) {
        lake_record &lake = s.lakes[at(k)];
        w.handed_over[at(k)] = 0.0;
        // A lake number that the map does not hold has no surface to move.
        if (lake.cell_count < 1) continue;
        const double dv = overland_lake_volume_change(s, k);
        // The lines of the flows in and out carry the step's gross flows: what
        // left the lake, and the rain and flow that came in.
        const double flow_in = std::max(lake.rain_volume + lake.inflow_volume + lake.outflow_volume, 0.0);
        s.overland_lake_flow_in += flow_in;
        s.overland_lake_flow_out += flow_in - dv;
        w.handed_over[at(k)] = dv;
    }
    // A lake that spills into a lake updated before it hands its water over for
    // another round; spills run downhill, so the rounds end.
    for (int round = 0; round <= count; ++round) {
        if (round > 0 && !list_lake_cells(s, w)) return;
        for (int k = 1; k <= count; ++k) {
            lake_record &lake = s.lakes[at(k)];
            if (lake.cell_count < 1) continue;
            const double dv = w.handed_over[at(k)];
            if (round > 0 && dv == 0.0) continue;
            w.handed_over[at(k)] = 0.0;
            const double dh = dv / (lake.cell_count * area);
            const double h = lake.elevation + dh;
            if (std::fabs(dh) < 1e-10) {
                s.overland_lake_dropped_volume += dv;
                continue;
            }
            if (dh > 0.0) {
                fill_lake(s, w, k, area, dv);
                continue;
            }
            const int first = w.member_start[at(k)];
            const lake_cells members{w.member_cells.data() + first, w.member_start[at(k + 1)] - first,
                                     w.joined.data(), 0};
            lake_call call{s, w, k, area, dv, h, members};
            if (h < lake.initial_elevation || !holds_gained_cells(s, k, members))
                settle_on_terrain(call);
            else
                lower_lake(call);
            if (failed()) return;
        }
        bool handed = false;
        for (int k = 1; k <= count && !handed; ++k) handed = w.handed_over[at(k)] != 0.0;
        if (!handed) break;
    }
    // A lake that met another stands at that lake's level.
    for (int k = 1; k <= count; ++k) {
        lake_record &lake = s.lakes[at(k)];
        int root = lake.merged_into;
        for (int hops = 0; root > 0 && s.lakes[at(root)].merged_into > 0 && hops < count; ++hops)
            root = s.lakes[at(root)].merged_into;
        if (root > 0) lake.elevation = s.lakes[at(root)].elevation;
    }
}

void update_lake_extent(model_state &s) {
    channel_network &net = s.channels;
    const int n = s.cell_count;
    if (net.lake_count < 1 || n < 1 || net.lakes.size() <= at(net.lake_count)) return;
    if (s.cell_channel_lake.empty() || s.cell_channel_lake.last() < at(n) || s.depth.empty() ||
        s.elevation.empty())
        return;
    if ((s.lake_change_flag.empty() || s.lake_change_flag.last() != at(n)) &&
        alloc_1d_int(s.lake_change_flag, n) != 0)
        return;
    for (int i = 1; i <= n; ++i) s.lake_change_flag[at(i)] = 0;
    const double cell_area = s.cell_size * s.cell_size;
    for (int k = 1; k <= net.lake_count; ++k) {
        channel_lake &lake = net.lakes[at(k)];
        lake.taken_over = 0.0;
        // A lake without listed cells has nowhere to go: it is left as it is.
        if (lake.search_count < 1) continue;
        // The level of the water the lake holds over its cells, taking or giving
        // back one cell at a time (a cell taken brings its water).
        int taken = lake.flooded_cells;
        double wse = lake.wse;
        for (int pass = 0; pass <= 4 * lake.search_count + 4; ++pass) {
            int want = taken;
            wse = channel_lake_level(s, lake, lake.volume, want);
            if (want == taken) break;
            const bool ok = want > taken ? take_cell(s, k, taken + 1) : release_cell(s, k, taken);
            if (!ok) return;
            taken += want > taken ? 1 : -1;
            lake.flooded_cells = taken;
        }
        lake.volume_old = lake.volume;
        lake.area = taken * cell_area;
        lake.wse = wse;
        lake.flooded_cells = taken;
        note_whole_list(s, k, wse);
        if (s.chan_con_trans) lake_concentrations(s, k, lake.volume);
    }
}

void lake_step(model_state &s) {
    channel_network &net = s.channels;
    const hmet_hour_record &r = s.hmet_hour;
    const double t = r.air_temperature;
    const double es = 10.0 * saturation_vapour_pressure(t);  // mb
    const double wind = r.wind_speed * 0.001 * 86400.0;  // km per day
    for (int k = 1; k <= net.lake_count && at(k) < net.lakes.size(); ++k) {
        channel_lake &lake = net.lakes[at(k)];
        const double a = lake.area;
        double x = a / 1000000.0;  // km2
        if (x < 0.0005) x = 0.0005;
        const double e = std::pow(x, -0.05) * 0.000169 * wind * (1.0 - r.relative_humidity / 100.0) *
                         es / 24.0 * a / 100.0;
        const double taken = e < lake.volume ? e : lake.volume;
        s.water.move(ledger_node::channel_lakes, ledger_node::atmosphere, taken);
        if (e < lake.volume) {
            lake.volume -= e;
            lake.evaporated += e;
        } else {
            lake.evaporated += lake.volume;
            lake.volume = 0.0;
        }
    }
    update_lake_extent(s);
}

int channel_lake_below_second_level(const model_state &s) {
    const channel_network &net = s.channels;
    for (int k = 1; k <= net.lake_count && at(k) < net.lakes.size(); ++k)
        if (net.lakes[at(k)].wse < net.lakes[at(k)].init_wse) return 1;
    return 0;
}
