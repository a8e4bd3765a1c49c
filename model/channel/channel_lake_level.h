// The water surface of a channel-network lake from the water it holds over its
// listed cells. Used by the lake update between channel steps and by
// ex_flow_route after every sub-step.
#pragma once

struct model_state;
struct channel_lake;

// Grid cell of listed position t of a lake (1..NUMPTS), 0 when none.
int channel_lake_cell(const model_state &state, const channel_lake &lake, int t);

// The level at which `volume` (m3, not below 0) fills the lake's cells, and in
// `taken` (the count of listed cells it covers now, on entry) the count it covers
// at that level: the lake takes its next listed cell once its level rises above
// that cell's ground, and gives back its last one once its level falls below it.
// Each covered cell holds the level less its ground where that is above 0. An
// empty lake stands at the ground of its lowest cell; one that covers no cell
// keeps its level.
double channel_lake_level(const model_state &state, channel_lake &lake, double volume, int &taken);
