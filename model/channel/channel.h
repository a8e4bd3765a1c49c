// Services of the channel routing that the time loop, the readers and the other
// processes call: the cross sections, one routing step, the lateral inflow, the
// exchange with the aquifer and the lakes, and the water the channels hold. The
// arrays these routines work on live in the run state.
#pragma once

struct model_state;

// Cross-section terms of every node of every routed link: mode 1 from the node
// areas, mode 2 from the water-surface elevations. Sets beyond_table to 1 when a
// node lay above the top of its property table (model/channel/cross_sections.h).
void ex_section(model_state &state, int mode, int &beyond_table);

// Moves the lake-bed exchange of dt seconds between each losing lake and the
// aquifer: rate x dt x cell size per lake cell into the lake's volume and its
// in/out totals, and the same volume into the cell's lake loss volume (taken by
// the next groundwater step) or, without the groundwater model, straight into
// the run's lake in/out totals; also into the lake constituents' per-cell
// volume. A lake gives at most what it holds (model/channel/channel_seepage.cpp).
void book_lake_bed_volumes(model_state &state, double dt);

// Overland-to-channel lateral inflow of one channel step; the volume moved (m3).
double lateral_inflow(model_state &state, double cell_size, double channel_dt);

// One channel step of explicit diffusive-wave routing; 0 without a groundwater
// exchange inside the step, else the exchange result (1 or 2); -1 after a failure.
int ex_flow_route(model_state &state);

// Running maximum of the channel depths or discharges of every node.
void track_max_channel(model_state &state);
// Highest water surface of every node of the erodible break-point links.
void track_max_erodible_levels(model_state &state);

// Rebuilds the cross-section tables after a change of bed or roughness.
void xsec_update(model_state &state);

// Stores each channel cell's number in the per-node-and-link table con_vect.
void cconnect(model_state &state);

// Property tables of one break-point node.
void xsec_property_tables(model_state &state, int extra_tables, int link, int node);

// Water held in the routed links (m3): the flow area times the node spacing over
// every node of the links that are not lakes or structures (with channel lakes,
// the nodes before the lake), for the dry-spell test of the channel step.
double channel_water_volume(const model_state &state);
// 1 when some channel lake's level lies below its second level value, else 0.
int channel_lake_below_second_level(const model_state &state);
