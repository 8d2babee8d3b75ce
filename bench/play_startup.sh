#!/usr/bin/env bash
# How long scripts/play.sh takes on a built tree from the command to the start of the program
# (its process running the executable), RUNS times (default 10) each way: without a screen (the
# script starts a virtual display) and with one (a virtual display started here beforehand).
# Each run is then stopped with SIGTERM to the script. Prints the minimum and the median in
# seconds, and the machine's load average. Build the show first (scripts/play.sh once).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/env.sh
runs=${RUNS:-10}

if [ ! -x build/demo/program/vessix ]; then
    echo "build the show first: scripts/play.sh" >&2
    exit 1
fi

# Seconds from the start of play.sh until a process of it runs the program. The wait forks
# nothing, so as not to take the processor from the script it times.
one_run() {
    local start end pid child comm kids found=""
    start=$EPOCHREALTIME
    scripts/play.sh "$@" >/dev/null 2>&1 &
    pid=$!
    while [ -z "$found" ]; do
        # The program is the script itself after exec, or a child of the script.
        kids=()
        read -r -a kids 2>/dev/null < /proc/"$pid"/task/"$pid"/children || true
        for child in "$pid" "${kids[@]}"; do
            comm=""
            read -r comm 2>/dev/null < /proc/"$child"/comm || true
            if [ "$comm" = vessix ]; then found=$child; fi
        done
        [ -n "$found" ] && break
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "play.sh ended before the program started" >&2
            exit 1
        fi
        read -r -t 0.002 -u "$tick" || true  # a pause of 2 ms
    done
    end=$EPOCHREALTIME
    echo "$start $end" | awk '{printf "%.3f\n", $2 - $1}'
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

# A pipe nobody writes to: reading it with a time limit pauses without a process.
exec {tick}<> <(:)

summary() {
    sort -n | awk -v what="$1" '{v[NR] = $1} END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%-34s min %.3f s  median %.3f s  (%d runs)\n", what, v[1], m, NR}'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in $(seq "$runs"); do DISPLAY="" one_run; done | summary "play.sh to program, no screen:"
start_virtual_display
trap stop_virtual_display EXIT
for _ in $(seq "$runs"); do one_run; done | summary "play.sh to program, with a screen:"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
