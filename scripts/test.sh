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

echo "=== fuzz targets"
CC=clang CXX=clang++ cmake -S "$root" -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON -DVX_SANITIZE=ON \
    -DVX_TESTS=OFF -DVX_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
seeds=build-fuzz/seeds
build-fuzz/tests/fuzz/make_seeds "$seeds"
for target in build-fuzz/tests/fuzz/fuzz_*; do
    name=$(basename "$target")
    mkdir -p "$seeds/$name"
    echo "--- $name"
    # A crash fails the pipeline (pipefail) and so the script.
    ASAN_OPTIONS=detect_leaks=0 "$target" -max_total_time=10 -rss_limit_mb=2048 "$seeds/$name" 2>&1 | tail -2
done
