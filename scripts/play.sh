#!/usr/bin/env bash
# Installs what is missing, builds, and plays the show. Without a screen it plays on a virtual
# display, where nobody can answer the settings dialog, so the dialog's defaults are taken.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
. scripts/env.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    cd build/demo/program && exec ./vessix "$@"
fi
echo "No screen: playing on a virtual display with the settings dialog's defaults (-default)."
start_virtual_display
trap stop_virtual_display EXIT
cd build/demo/program && ./vessix -default "$@"
