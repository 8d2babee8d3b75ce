#!/usr/bin/env bash
# Memory over the whole show (about three minutes): vx_bench --show-memory plays it with -default
# and reports the peak resident memory with its parts (shared libraries, the heap in use, the
# program's own tracked blocks, the rest of the heap: the GL driver's). The program itself plays
# beside it, and its own high-water mark is given as a check. On a virtual display when there is
# no screen, with sound on openal-soft's null output. Build first (cmake --build build).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/env.sh
for f in build/bench/vx_bench build/demo/program/vessix; do
    [ -x "$f" ] || { echo "build first: $f is missing" >&2; exit 1; }
done
start_virtual_display
trap stop_virtual_display EXIT
export ALSOFT_DRIVERS=null LIBGL_ALWAYS_SOFTWARE=1

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
build/bench/vx_bench --show-memory >/dev/null &
bench=$!
(cd build/demo/program && exec ./vessix -default >/dev/null 2>&1) &
program=$!
hwm=0 rss_max=0
while kill -0 "$program" 2>/dev/null; do
    if read -r h r < <(awk '/^VmHWM:/ {h = $2} /^VmRSS:/ {r = $2} END {print h + 0, r + 0}' \
        /proc/"$program"/status 2>/dev/null); then
        [ "$h" -gt "$hwm" ] && hwm=$h
        [ "$r" -gt "$rss_max" ] && rss_max=$r
    fi
    sleep 0.5
done
wait "$program" || true
wait "$bench" || true
awk -v h="$hwm" -v r="$rss_max" 'BEGIN {printf "the program itself: high-water mark %.1f MB, largest resident sample %.1f MB\n", h / 1024, r / 1024}'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
