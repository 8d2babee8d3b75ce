#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a plain build, once with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh
. scripts/env.sh

jobs=$(nproc)
start_virtual_display
trap stop_virtual_display EXIT
export ALSOFT_DRIVERS=null
export LIBGL_ALWAYS_SOFTWARE=1

run_build() {
    local dir=$1; shift
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "=== plain build"
run_build build
echo "=== sanitizer build"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_build build-asan -DVX_SANITIZE=ON
