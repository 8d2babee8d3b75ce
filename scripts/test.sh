#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a plain build, once with
# AddressSanitizer and UndefinedBehaviorSanitizer, then short runs of the fuzz targets. JOBS sets
# the parallelism of the builds and the test runs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh
. scripts/env.sh

jobs=${JOBS:-$(nproc)}
start_virtual_display
trap stop_virtual_display EXIT
export ALSOFT_DRIVERS=null
export LIBGL_ALWAYS_SOFTWARE=1

run_build() {
    local dir=$1; shift
    cmake_configure "$dir" "$@"
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "=== plain build"
run_build build
echo "=== sanitizer build"
# Leak detection is on here too: a test process that ends with memory nobody holds fails.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_build build-asan -DVX_SANITIZE=ON

# Short libFuzzer runs of every tests/fuzz/fuzz_*.cpp target over its seeds (clang).
run_fuzz() {
    local dir=$root/build-fuzz seeds targets name
    CC=clang CXX=clang++ cmake_configure "$dir" -DVX_FUZZ=ON -DVX_SANITIZE=ON -DVX_TESTS=OFF -DVX_BENCH=OFF
    targets=$(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
    # shellcheck disable=SC2086
    cmake --build "$dir" -j "$jobs" --target make_seeds $targets
    seeds="$dir/seeds"
    rm -rf "$seeds" && "$dir/tests/fuzz/make_seeds" "$seeds"
    mkdir -p "$seeds/fuzz_xml" && cp data/*.xml "$seeds/fuzz_xml/"  # the dialog language
    for name in $targets; do
        mkdir -p "$seeds/$name" "$dir/corpus/$name"
        echo "--- $name"
        # A crash fails the pipeline (pipefail) and so the script.
        # Run inside the build folder: a target may write scratch files in its working directory.
        # Leak detection is on: a leak that would grow to an out-of-memory fails the run.
        (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 "$dir/tests/fuzz/$name" -max_total_time=10 -rss_limit_mb=2048 \
            -timeout=10 -max_len=65536 "$dir/corpus/$name" "$seeds/$name" 2>&1 | tail -1)
    done
}
echo "=== fuzz targets"
run_fuzz
