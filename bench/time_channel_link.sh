#!/usr/bin/env bash
# Times a whole korva run of one long channel link: 40 km of trapezoid (5 m wide,
# side slopes 2, banks 3 m, Manning n 0.03, bed slope 0.001) on a 1 x 400 strip of
# 100 m cells, 400 routed nodes 100 m apart, dry at the start and fed by a steady
# 2.4 m3/s time-series inflow at node 1 (normal depth about 0.6 m), a trace of
# rain; explicit overland flow and channel routing, TIMESTEP = ST_TIME_STEP 5 s,
# 36 hours (the front reaches the outlet after about 17 h). Node depths and
# discharges every hour, the outlet every 10 minutes.
# WIDTH, SIDE_SLOPE, BED_SLOPE, INFLOW and BANKS change the section, slope, inflow
# and bank height (a rectangle: SIDE_SLOPE=0).
# Usage: bench/time_channel_link.sh [korva] [repeats]
# Writes the project into $RUN (default build/channel_link), runs korva there
# `repeats` times (default 1) and prints each run's user and system time; the
# outputs of the last run stay in the folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
korva=${1:-$top/build/rel/korva}
case $korva in */*) korva=$(cd "$(dirname "$korva")" && pwd)/$(basename "$korva") ;; esac
repeats=${2:-1}
run="${RUN:-$top/build/channel_link}"
rm -rf "$run"
mkdir -p "$run"
cd "$run"

cells=400
width=${WIDTH:-5.0}
side=${SIDE_SLOPE:-2.0}
slope=${BED_SLOPE:-0.001}
inflow=${INFLOW:-2.4}
banks=${BANKS:-3.0}
header() {
    echo "north: 100.0"
    echo "south: 0.0"
    echo "east: $((cells * 100)).0"
    echo "west: 0.0"
    echo "rows: 1"
    echo "cols: $cells"
}
# kind: mask, elevation (3 m above the bed at the cell's middle), link, node.
row() {
    awk -v cells="$cells" -v slope="$slope" -v banks="$banks" -v kind="$1" 'BEGIN {
        line = ""
        for (c = 1; c <= cells; c++) {
            if (kind == "mask" || kind == "link") value = "1"
            else if (kind == "node") value = c
            else value = sprintf("%.4f", 100.0 + slope * (cells - c + 0.5) * 100.0 + banks)
            line = line (c > 1 ? " " : "") value
        }
        print line
    }'
}
{ header; row mask; } > link.msk
{ header; row elevation; } > link.ele
{ header; row link; } > link.lnk
{ header; row node; } > link.nod
awk -v cells="$cells" -v slope="$slope" -v banks="$banks" -v width="$width" -v side="$side" 'BEGIN {
    print "KORVA_CHAN"
    print "ALPHA 1.0"; print "BETA 1.0"; print "THETA 1.0"
    print "LINKS 1"; print "MAXNODES " cells + 1
    print "CONNECT 1 0 0"
    print "LINK 1"; print "NODES " cells + 1; print "DX 100.0"
    print "MANNINGS_N 0.0300"; print "TRAPEZOID"
    for (k = 1; k <= cells + 1; k++) {
        print "NODE " k
        if (k == 1) {
            print "XSEC"
            print "BOTTOM_WIDTH " width; print "BANKFULL_DEPTH " banks; print "SIDE_SLOPE " side
            print "POINTSOURCE inflow"
        }
        printf "ELEV %.4f\n", 100.0 + slope * (cells - k + 1) * 100.0
    }
}' > link.chn
cat > inflow.ts <<EOF
KORVA_TS
inflow
ABSOLUTE
1999 12 31 0 0 $inflow
2000 1 5 0 0 $inflow
END_TS
EOF
cat > link.prj <<EOF
KORVAPROJECT
WATERSHED_MASK link.msk
ELEVATION link.ele
SUMMARY link.sum
OUTLET_HYDRO link.otl
SIG_OUTLET_HYDRO link.sig
ROWS 1
COLS $cells
GRIDSIZE 100.0
TIMESTEP 5
ST_TIME_STEP 5
TOT_TIME 2160
HYD_FREQ 10.0
MAP_FREQ 60
MAP_TYPE 3
OUTROW 1
OUTCOL $cells
OUTSLOPE $slope
MANNING_N 0.035
PRECIP_UNIF
RAIN_INTENSITY 0.0001
RAIN_DURATION 1
START_DATE 2000 1 1
START_TIME 0 0
OVERTYPE explicit
CHAN_EXPLIC
TIME_SERIES_FILE inflow.ts
LINKS link.lnk
NODES link.nod
CHANNEL_INPUT link.chn
CHAN_DEPTH link.cdp
CHAN_DISCHARGE link.cq
QUIET
EOF
TIMEFORMAT='user %U s  system %S s  wall %R s'
for ((k = 1; k <= repeats; k++)); do
    time "$korva" link.prj </dev/null >out.txt 2>&1
done
