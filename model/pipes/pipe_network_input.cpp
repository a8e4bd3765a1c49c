// The pipe network's input: the pipe-network and grid-pipe files read into the
// run state's network, then the tile-drain arrays, the size limits and the cell
// of every junction and pipe node, with the checks of the outlets and inlets.
// Called by the input driver after the watershed mask.
#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "model/core/errors.h"
#include "model/core/file_opener.h"
#include "model/core/globals.h"
#include "model/core/model_state.h"
#include "model/core/run_options.h"
#include "model/input/input_readers.h"
#include "model/input/watershed_mask.h"
#include "model/pipes/pipes.h"

namespace {

bool console_on(const model_state &s) { return !s.quiet && parallel_layout.process_rank == 0; }

// Cell of a pipe-network position; a position outside the grid or the mask is an
// error (0) with its message.
int pipe_cell(const model_state &s, int row, int col, const char *what, int number) {
    const int cell = cell_at(s.cell_number_grid, s.grid_rows, s.grid_cols, row, col);
    if (cell == 0) {
        std::printf("Error: %s %d of the pipe network lies at row %d col %d, which is outside\n"
                    "the watershed mask.  Check the grid-pipe file.\n",
                    what, number, row, col);
        raise_printed_error();
    }
    return cell;
}

// The position arrays of the pipe network hold every junction, link and node
// that its counts name.
bool pipe_positions_complete(const superlink_network &p) {
    const auto holds = [](const array_1d<int> &a, int n) {
        return n <= 0 || (!a.empty() && a.last() >= static_cast<std::size_t>(n));
    };
    const auto holds2 = [](const array_2d<int> &a, int nodes, int links) {
        return nodes <= 0 || links <= 0 ||
               (!a.empty() && a.rows() >= static_cast<std::size_t>(nodes) &&
                a.cols() >= static_cast<std::size_t>(links));
    };
    if (!holds(p.junction_kind, p.num_junctions) || !holds(p.junction_row, p.num_junctions) ||
        !holds(p.junction_col, p.num_junctions) || !holds(p.link_node_count, p.num_superlinks))
        return false;
    if (!holds2(p.node_row, p.max_slink_pipes, p.num_superlinks) ||
        !holds2(p.node_col, p.max_slink_pipes, p.num_superlinks))
        return false;
    for (int l = 1; l <= p.num_superlinks; ++l)
        if (p.link_node_count[l] < 0 || p.link_node_count[l] > p.max_slink_pipes) return false;
    return true;
}

bool pipe_outlets_lead_somewhere(const model_state &s);
void warn_of_pipes_taking_nothing(const model_state &s);

}  // namespace

void read_tile_drain_network(model_state &s) {
    if (!s.storm_sewer_on) return;
    std::FILE *network = open_run_file(s.storm_sewer_name, "r");
    if (!network) {
        raise_open_error("tile drain grid pipe", s.storm_sewer_name, "STORM_SEWER");
        return;
    }
    // Without GRID_PIPE the network has no grid-pipe cells, which only its
    // tile drains need.
    std::FILE *grid_pipe = nullptr;
    if (!s.grid_pipe_name.empty() && !(grid_pipe = open_run_file(s.grid_pipe_name, "r"))) {
        std::fclose(network);
        raise_open_error("tile drain grid pipe", s.grid_pipe_name, "GRID_PIPE");
        return;
    }
    const int result = read_superlink_file(network, grid_pipe, s);
    std::fclose(network);
    if (grid_pipe) std::fclose(grid_pipe);
    if (error_record.fatal || error_record.code != 0) return;
    if (result != 0) {
        if (grid_pipe)
            std::printf("Error: the pipe network in files %s and %s could not be read.\n",
                        s.storm_sewer_name.c_str(), s.grid_pipe_name.c_str());
        else
            std::printf("Error: the pipe network in file %s could not be read.\n", s.storm_sewer_name.c_str());
        raise_printed_error();
        return;
    }
    if (!grid_pipe && s.superlinks.tile_drain) {
        std::printf("Error: the pipe network file %s has tile drains (pipes of a conductivity above 0),\n"
                    "which take groundwater only through the cells of a grid-pipe file: name it with\n"
                    "the GRID_PIPE card, or give the pipes a conductivity of 0.\n",
                    s.storm_sewer_name.c_str());
        raise_printed_error();
        return;
    }
    place_tile_drain_network(s);
}

void place_tile_drain_network(model_state &s) {
    superlink_network &p = s.superlinks;
    if (!pipe_positions_complete(p)) {
        std::printf("Error: the pipe network names more junctions, links or nodes than it\n"
                    "gives positions for.  Check the pipe network files.\n");
        raise_printed_error();
        return;
    }

    const int junctions = p.num_junctions, links = p.num_superlinks, nodes = p.max_slink_pipes;
    if (p.tile_drain) {
        alloc_2d_double(s.superlink_tile_flow, nodes + 2, links + 1, "superlink_tile_flow");
        alloc_1d_double(s.tile_cell_flow, s.cell_count);
    }
    if (console_on(s))
        std::printf("read superlink pipe file, %d junctions, %d links\n", junctions, links);
    if (junctions > 1000) {
        raise_error(99);
        return;
    }
    if (nodes > 50) {
        raise_error(100);
        return;
    }
    if (links > 1000) {
        raise_error(101);
        return;
    }

    alloc_1d_int(s.junction_cell, junctions);
    if (alloc_2d_int(s.superlink_node_gnum, nodes, links) != 0)
        print_allocation_failure("superlink_node_gnum");
    // Row 0 holds the super-junctions, rows 1.. the pipe nodes of each superlink.
    alloc_2d_double(s.flow_to_superlink, nodes, std::max(junctions, links), "flow_to_superlink");

    for (int k = 1; k <= junctions; ++k) {
        int row = p.junction_row[k], col = p.junction_col[k];
        if (p.junction_kind[k] == 999) {
            // This junction sits on node 1 of the superlink with its number.
            if (k > links || p.link_node_count[k] < 1) {
                std::printf("Error: super-junction %d of kind 999 has no superlink %d with a\n"
                            "first node.  Check the pipe network file.\n",
                            k, k);
                raise_printed_error();
                return;
            }
            row = p.node_row[1][k];
            col = p.node_col[1][k];
        }
        const int cell = pipe_cell(s, row, col, "super-junction", k);
        if (cell == 0) return;
        if (!s.junction_cell.empty()) s.junction_cell[k] = cell;
    }
    for (int l = 1; l <= links; ++l) {
        for (int n = 1; n <= p.link_node_count[l]; ++n) {
            const int cell = pipe_cell(s, p.node_row[n][l], p.node_col[n][l], "node of superlink", l);
            if (cell == 0) return;
            if (!s.superlink_node_gnum.empty()) s.superlink_node_gnum[n][l] = cell;
        }
    }
    if (!pipe_outlets_lead_somewhere(s)) return;
    warn_of_pipes_taking_nothing(s);
}

namespace {

// An outlet into the channels (kind 999) needs a channel network to take its
// water; without one the water would leave the pipes into nothing.
bool pipe_outlets_lead_somewhere(const model_state &s) {
    const superlink_network &p = s.superlinks;
    if (channel_routing_on(s)) return true;
    for (int k = 1; k <= p.num_junctions; ++k) {
        if (p.junction_kind[at(k)] != 999) continue;
        std::printf("Error: super-junction %d of the pipe network file %s is an outlet into the\n"
                    "channels (inlet type 999), but the project routes no channels.  Give the\n"
                    "channel network, or make the junction an outlet onto its cell (type 888).\n",
                    k, s.storm_sewer_name.c_str());
        raise_printed_error();
        return false;
    }
    return true;
}

// A network none of whose inlets can take surface water and none of whose tile
// lines reaches a grid-pipe cell is warned about, and so is a tile line that no
// grid-pipe connection reaches (tiles drain only through their grid-pipe cells).
void warn_of_pipes_taking_nothing(const model_state &s) {
    const superlink_network &p = s.superlinks;
    auto warn = [](const char *text) {
        std::printf("%s\n", text);
        count_warning(text);
    };
    bool inlet = false;
    for (int k = 1; k <= p.num_junctions && !inlet; ++k)
        inlet = p.junction_kind[at(k)] >= 1 && p.junction_kind[at(k)] <= 9;
    for (int l = 1; l <= p.num_superlinks && !inlet; ++l)
        for (int n = 2; n <= p.link_node_count[at(l)] && !inlet; ++n)
            inlet = p.inlet_type[at(n)][at(l)] >= 1 && p.inlet_type[at(n)][at(l)] <= 9;
    bool tile_reached = false;
    char note[200];
    for (int l = 1; l <= p.num_superlinks; ++l) {
        bool tile = false, reached = false;
        for (int n = 1; n <= p.link_node_count[at(l)]; ++n)
            tile = tile || p.superlink_pipe_conductivity[at(n)][at(l)] > 0.0;
        for (int c = 1; c <= p.gpi_cell_count && tile && !reached; ++c)
            for (int i = 1; i <= p.gpi_npipes[at(c)] && !reached; ++i)
                reached = p.gpi_link[at(c)][at(i)] == l;
        tile_reached = tile_reached || reached;
        if (!tile || reached) continue;
        std::snprintf(note, sizeof note,
                      "Warning: the tile drains of superlink %d take no water: no grid-pipe cell of %s "
                      "connects to them.",
                      l, s.grid_pipe_name.c_str());
        warn(note);
    }
    // Inlet type 0 only spills when surcharged: a network whose inlets are all
    // of that type (or that has neither inlets nor reachable tiles) takes no
    // surface water.
    bool type_0 = false;
    for (int k = 1; k <= p.num_junctions; ++k) type_0 = type_0 || p.junction_kind[at(k)] == 0;
    for (int l = 1; l <= p.num_superlinks; ++l)
        for (int n = 2; n <= p.link_node_count[at(l)]; ++n) type_0 = type_0 || p.inlet_type[at(n)][at(l)] == 0;
    if (!inlet && (type_0 || !tile_reached)) {
        std::snprintf(note, sizeof note,
                      "Warning: no inlet of the pipe network %s can take surface water: no junction or "
                      "inner node has an inlet type of 1 to 9 (type 0 only spills).",
                      s.storm_sewer_name.c_str());
        warn(note);
    }
}

}  // namespace
