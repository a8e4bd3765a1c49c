// Sediment bookkeeping at the start of an event: the erodible beds back to their
// bed elevation and the marks from which the event summary takes the event's
// share. init_event calls start_sediment_event.
#include "model/sediment/sediment_event.h"

#include "model/core/model_state.h"
#include "model/core/sediment_ledger.h"
#include "model/sediment/channel_sediment.h"

namespace {

double element(const array_1d<double> &a, int k) {
    return !a.empty() && at(k) <= a.last() ? a[at(k)] : 0.0;
}

}  // namespace

double overland_soil_volume(const model_state &s, int k) {
    const sediment_record &r = s.sediment;
    double v = 0.0;
    if (r.deposited.empty() || r.suspended.empty()) return v;
    for (int i = 1; i <= s.cell_count; ++i) v += r.deposited[at(i)][at(k)] + r.suspended[at(i)][at(k)];
    return v;
}

void start_sediment_event(model_state &s) {
    if (!s.erosion.soil_erosion) return;
    sediment_record &r = s.sediment;
    reset_erodible_beds(s);
    for (int k = 1; k <= r.class_count; ++k) {
        if (at(k) > r.event_start_soil.last() || r.event_start_soil.empty()) break;
        r.event_start_soil[at(k)] = overland_soil_volume(s, k);
        r.event_detached_mark[at(k)] = element(r.detached_volume, k);
    }
    s.sediment_event_marks.resize(at(r.class_count) + 1);
    for (int k = 0; k <= r.class_count; ++k) s.sediment_event_marks[at(k)] = sediment_ledger(s, k).mark();
    r.event_channel_sand = channel_sand_store(s);
    r.event_channel_wash = channel_wash_store(s);
}
