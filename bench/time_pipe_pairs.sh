#!/usr/bin/env bash
# Cost of the pipe network against its size: the bundled valley (examples/valley,
# overland flow only) with PAIRS tile-drained junction pairs laid over its cells.
# Pair i joins an inlet junction (type 5, 1 m2) to an outlet junction onto its own
# cell (888) on the cell below it, through one superlink of two 0.3 m pipes of
# 15 m with a tile-drain conductivity; the grid-pipe file joins each middle node to
# the inlet's cell. The run is the valley's first hour at 5 s steps.
#
# The pipe cost of a run is its cost less that of the valley without pipes. On a
# machine without hardware counters the cost is counted with callgrind
# (COUNT=callgrind, instructions, the default) or timed (COUNT=time, the median
# user time of REPEAT runs). Prints one line per size: junctions, cost, pipe cost
# and pipe cost per junction.
#   bench/time_pipe_pairs.sh [korva] [pairs...]          (default: build/rel/korva, 50 100 200 400)
#   COUNT=time REPEAT=5 bench/time_pipe_pairs.sh /path/to/other/korva 50 400
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
korva=$(realpath "${1:-$top/build/rel/korva}")
shift || true
sizes=${*:-50 100 200 400}
count=${COUNT:-callgrind}
repeat=${REPEAT:-5}
minutes=${MINUTES:-60}
work=$(mktemp -d)
[[ -n ${KEEP:-} ]] || trap 'rm -rf "$work"' EXIT; [[ -n ${KEEP:-} ]] && echo "runs in $work"

# Lays the network of n pairs into pipes.net and pipes.gpi of directory $1.
lay_pairs() {
    local top_type=5 mid_type=0
    [[ ${INLETS:-junctions} == nodes ]] && top_type=0 mid_type=5
    awk -v n="$2" -v dir="$1" -v top_type=$top_type -v mid_type=$mid_type '
        FNR <= 6 { next }                                   # map headers
        FILENAME ~ /mask/ { r = FNR - 6; for (c = 1; c <= NF; ++c) in_mask[r, c] = $c; rows = r; cols = NF; next }
        { r = FNR - 6; for (c = 1; c <= NF; ++c) z[r, c] = $c }
        END {
            net = dir "/pipes.net"; gpi = dir "/pipes.gpi"
            # Pairs on every other row and every other column of the mask, inlet above outlet.
            p = 0
            for (r = 1; r < rows && p < n; r += 2)
                for (c = 1; c <= cols && p < n; c += 2)
                    if (in_mask[r, c] == 1 && in_mask[r + 1, c] == 1) { ++p; pr[p] = r; pc[p] = c }
            if (p < n) { print "the valley holds only " p " pairs" > "/dev/stderr"; exit 1 }
            for (i = 1; i <= n; ++i) {
                r = pr[i]; c = pc[i]; x = 30 * c - 15; y = 2400 - 30 * r + 15
                ga = z[r, c]; gb = z[r + 1, c]; ia = ga - 1.5; ib = (gb - 1.5 < ia - 0.3) ? gb - 1.5 : ia - 0.3
                printf "SJUNC %d %.3f %.3f 1.0 %d %.1f %.1f %d %d\n", 2 * i - 1, ga, ia, top_type, x, y, c, r > net
                printf "SJUNC %d %.3f %.3f 1.0 888 %.1f %.1f %d %d\n", 2 * i, gb, ib, x, y - 30, c, r + 1 > net
                printf "CONNECT %d %d %d\n", i, 2 * i - 1, 2 * i > net
                printf "SLINK %d 2\n", i > net
                printf "NODE 1 %.3f %.3f 0.5 0 %.1f %.1f %d %d\n", ga, ia, x, y, c, r > net
                printf "NODE 2 %.3f %.3f 0.5 %d %.1f %.1f %d %d\n", ga, (ia + ib) / 2, mid_type, x, y - 15, c, r > net
                printf "NODE 3 %.3f %.3f 0.5 0 %.1f %.1f %d %d\n", gb, ib, x, y - 30, c, r + 1 > net
                for (k = 1; k <= 2; ++k) printf "PIPE %d 1 0.3 0.0 %.5f 0.013 15.0 0.0001\n", k, (ia - ib) / 30 > net
            }
            printf "GRIDPIPEFILE\nPIPECELLS %d\n", n > gpi
            for (i = 1; i <= n; ++i) printf "CELLIJ %d %d\nNUMPIPES 1\nSPIPE %d 2 1.0\n", pc[i] + 1, pr[i] + 1, i > gpi
        }' "$top/examples/valley/valley.mask" "$top/examples/valley/valley.elv"
}

# The cost of one run of project $2 in directory $1: instructions or seconds.
cost() {
    if [[ $count == callgrind ]]; then
        (cd "$1" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$korva" "$2" 2>&1 >/dev/null |
            awk '/Collected :/ { print $NF }')
    else
        for ((i = 0; i < repeat; ++i)); do
            (cd "$1" && /usr/bin/time -f "%U" "$korva" "$2" 2>&1 >/dev/null | tail -1)
        done | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
    fi
}

run_dir() {
    mkdir -p "$1/slink" "$1/debug"
    cp "$top"/examples/valley/valley.{mask,elv,man} "$1"/
    sed -e "s/^TOT_TIME .*/TOT_TIME $minutes/" "$top/examples/valley/valley_overland.prj" > "$1/run.prj"
    printf 'QUIET\n' >> "$1/run.prj"
}

run_dir "$work/bare"
base=$(cost "$work/bare" run.prj)
echo "korva: $korva; cost counted by $count; the valley without pipes: $base"
printf "%9s %16s %16s %14s\n" junctions cost "pipe cost" "per junction"
for n in $sizes; do
    d="$work/p$n"
    run_dir "$d"
    lay_pairs "$d" "$n"
    printf 'STORM_SEWER pipes.net\nGRID_PIPE pipes.gpi\n' >> "$d/run.prj"
    c=$(cost "$d" run.prj)
    awk -v j=$((2 * n)) -v c="$c" -v b="$base" 'BEGIN { printf "%9d %16.6g %16.6g %14.6g\n", j, c, c - b, (c - b) / j }'
done
