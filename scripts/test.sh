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

# Each fuzz target runs for a fixed time from the seeds the framework's writers make; a crash
# or a sanitizer report fails the run.
run_fuzz() {
    local dir=$root/build-fuzz
    CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_FUZZ=ON \
        -DVX_SANITIZE=ON -DVX_TESTS=OFF -DVX_BENCH=OFF >/dev/null
    cmake --build "$dir" -j "$jobs" --target make_seeds fuzz_z fuzz_pack
    rm -rf "$dir/corpus" && "$dir/tests/fuzz/make_seeds" "$dir/corpus"
    local target
    for target in fuzz_z fuzz_pack; do
        echo "--- $target"
        if ! (cd "$dir/corpus" && ASAN_OPTIONS=detect_leaks=0 "$dir/tests/fuzz/$target" -max_total_time=30 \
            -timeout=10 "$dir/corpus/$target" >"$dir/$target.log" 2>&1); then
            cat "$dir/$target.log"
            return 1
        fi
        tail -n 1 "$dir/$target.log"
    done
}

echo "=== fuzz targets"
run_fuzz
