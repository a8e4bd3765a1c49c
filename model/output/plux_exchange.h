// The exchange with the vegetation model at the end of an HXT event: the outgoing
// maps and control file, the maps handed back and the channel cross-sections.
// exchange_plux_maps is a piece of every turn of the time loop.
#pragma once

struct model_state;

void exchange_plux_maps(model_state &state);
