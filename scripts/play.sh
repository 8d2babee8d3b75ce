#!/usr/bin/env bash
# Installs what is missing, builds the show (the program and its data pack, nothing else), and
# plays it. JOBS sets the build's parallelism (default: every processor). Without a screen it
# plays on a virtual display, where nobody can answer the settings dialog, so the dialog's
# defaults are taken.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
bash scripts/deps.sh
. scripts/env.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the work done is shown: once everything is built, nothing.
cmake --build build -j "$jobs" --target vessix vx_pack | { grep -v 'Built target' || true; }
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    cd build/demo/program && exec ./vessix "$@"
fi
echo "No screen: the show plays on a virtual display with the settings dialog's defaults (-default)."
echo "It runs for about three minutes; Ctrl-C stops it."
start_virtual_display
trap stop_virtual_display EXIT
cd build/demo/program && ./vessix -default "$@"
