#!/usr/bin/env bash
# Installs what is missing, builds, and plays the show (under a virtual display when there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
. scripts/env.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
show=build/demo/program/vessix
if [ ! -x "$show" ] || [ ! -f build/demo/program/vessix.dat ]; then
    echo "The show is not built yet: only the framework's core exists so far. scripts/test.sh runs its tests."
    exit 0
fi
start_virtual_display
trap stop_virtual_display EXIT
cd build/demo/program && ./vessix "$@"
