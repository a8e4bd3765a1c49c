// The water surface of a channel-network lake from the volume it holds over the
// listed cells it covers. Called by the lake update (update_lake_extent) and by
// ex_flow_route after every sub-step, so structures below a lake see its level
// fall as it drains.
#include "model/channel/channel_lake_level.h"

#include <algorithm>
#include <cstddef>

#include "model/core/model_state.h"
#include "model/core/state/channel_network.h"

namespace {

// A level within this of a cell's ground neither takes nor gives back the cell.
constexpr double ground_margin = 1e-7;

double ground_at(const model_state &s, const channel_lake &lake, int t, bool &known) {
    const int c = channel_lake_cell(s, lake, t);
    known = c >= 1 && static_cast<std::size_t>(c) <= s.elevation.last();
    return known ? s.elevation[static_cast<std::size_t>(c)] : 0.0;
}

// The level at which depth x cell area fills the first m listed cells (m >= 1):
// over the grounds in rising order g_1..g_j wet, m_w = (depth + g_1 + .. + g_j) / j
// for the first j whose level lies at or below g_(j+1).
double level_over(const model_state &s, channel_lake &lake, int m, double depth) {
    std::vector<double> &g = lake.sorted_ground;
    if (lake.sorted_count != m) {
        g.clear();
        for (int t = 1; t <= m; ++t) {
            bool known = false;
            const double e = ground_at(s, lake, t, known);
            if (known) g.push_back(e);
        }
        std::sort(g.begin(), g.end());
        lake.sorted_count = m;
    }
    if (g.empty()) return lake.wse;
    double sum = 0.0;
    for (std::size_t j = 0; j < g.size(); ++j) {
        sum += g[j];
        const double w = (depth + sum) / static_cast<double>(j + 1);
        if (j + 1 == g.size() || w <= g[j + 1]) return w;
    }
    return lake.wse;
}

}  // namespace

int channel_lake_cell(const model_state &s, const channel_lake &lake, int t) {
    if (t < 1 || static_cast<std::size_t>(t) >= lake.search.size() || s.cell_number_grid.empty()) return 0;
    const auto rc = lake.search[static_cast<std::size_t>(t)];
    if (rc[0] < 0 || rc[1] < 0) return 0;
    const std::size_t row = static_cast<std::size_t>(rc[0]), col = static_cast<std::size_t>(rc[1]);
    if (row > s.cell_number_grid.rows() || col > s.cell_number_grid.cols()) return 0;
    const int c = s.cell_number_grid[row][col];
    return c >= 1 && c <= s.cell_count ? c : 0;
}

double channel_lake_level(const model_state &s, channel_lake &lake, double volume, int &taken) {
    const double area = s.cell_size * s.cell_size;
    const int count = std::min(lake.search_count, static_cast<int>(lake.search.size()) - 1);
    taken = std::clamp(taken, 0, std::max(count, 0));
    if (!(area > 0.0) || count < 1) return lake.wse;
    const double depth = std::max(volume, 0.0) / area;
    // Each pass takes or gives back one cell; a cell taken is not given back in
    // the same call (its ground lies below the level that took it), so the passes
    // end within twice the list.
    for (int pass = 0; pass <= 2 * count + 2; ++pass) {
        if (taken == 0) {
            // A lake without cells has no surface: water takes its first cell.
            if (!(depth > 0.0)) return lake.wse;
            taken = 1;
            continue;
        }
        const double w = level_over(s, lake, taken, depth);
        bool known = false;
        if (taken < count && depth > 0.0) {
            const double next = ground_at(s, lake, taken + 1, known);
            if (!known || w > next + ground_margin) {
                ++taken;
                continue;
            }
        }
        const double last = ground_at(s, lake, taken, known);
        if (taken > 1 && known && w < last - ground_margin) {
            --taken;
            continue;
        }
        return w;
    }
    return level_over(s, lake, taken, depth);
}
