#!/usr/bin/env bash
# Installs what is missing, builds the show (the program and its data pack, nothing else), and
# plays it. JOBS sets the build's parallelism (default: every processor). Without a screen it
# plays on a virtual display, where nobody can answer the settings dialog, so the dialog's
# defaults are taken.
#
# SIGINT, SIGTERM and SIGHUP, to the script or to its process group: the build is stopped, or the
# signal is passed on to the show once and the show is left to end; then the virtual display is
# stopped and the script ends with 128 plus the signal's number.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
. scripts/env.sh

signal=""   # name of the stop signal received
step=""     # pid of the running step, in a session of its own
forward=()  # how the step is told: the signal, and "-" for its whole process group
on_signal() {
    [ -n "$signal" ] && return 0
    signal=$1
    forward=("$2" "$3")
    forward_to_step
}
forward_to_step() {
    if [ -n "$step" ] && [ -n "$signal" ]; then kill -s "${forward[0]}" -- "${forward[1]}$step" 2>/dev/null || true; fi
}
# The build is stopped as a whole (its process group) with SIGTERM; the show gets the signal itself.
stop_kind=build
trap 'if [ $stop_kind = build ]; then on_signal INT TERM -; else on_signal INT INT ""; fi' INT
trap 'if [ $stop_kind = build ]; then on_signal TERM TERM -; else on_signal TERM TERM ""; fi' TERM
trap 'if [ $stop_kind = build ]; then on_signal HUP TERM -; else on_signal HUP HUP ""; fi' HUP
trap stop_virtual_display EXIT

# After a stop signal: the display goes last, and the script ends with 128 + the signal's number.
leave_if_signalled() {
    if [ -n "$signal" ]; then
        stop_virtual_display
        exit $((128 + $(kill -l "$signal")))
    fi
}

# Runs a command in a session of its own with the stop signals at their defaults, and waits
# until it has ended, also when a stop signal interrupts the wait. Its exit status is in $status.
run_step() {
    setsid env --default-signal=INT,TERM,HUP "$@" &
    step=$!
    forward_to_step  # a signal that came before the step's pid was known
    status=0
    while :; do
        wait "$step" && status=0 || status=$?
        [ -z "$signal" ] && break
        kill -0 "$step" 2>/dev/null || break
    done
    # After a stop signal, until every process of the step has gone (the compilers of a build).
    if [ -n "$signal" ]; then
        for _ in $(seq 500); do
            kill -0 -- "-$step" 2>/dev/null || break
            sleep 0.02
        done
    fi
    step=""
}

bash scripts/deps.sh
leave_if_signalled

# Only the work done is shown: once everything is built, nothing. Ninja is called itself when it
# builds the folder, sparing every run the start of cmake --build.
run_step bash -c 'set -o pipefail
    . scripts/env.sh
    configure_build build || exit
    if [ -f build/build.ninja ]; then build=(ninja -C build -j "$1" vessix vx_pack)
    else build=(cmake --build build -j "$1" --target vessix vx_pack); fi
    "${build[@]}" | { grep -v -e "Built target" -e "^ninja: no work to do" -e "^ninja: Entering directory" \
        -e "Re-checking globbed directories" || true; }' build "$jobs"
leave_if_signalled
[ "$status" -eq 0 ] || exit "$status"

stop_kind=show
if display_answers; then
    cd build/demo/program && exec ./vessix "$@"
fi
echo "No screen: the show plays on a virtual display with the settings dialog's defaults (-default)."
echo "It runs for about three minutes; Ctrl-C stops it."
unset DISPLAY
start_virtual_display
leave_if_signalled
cd build/demo/program
run_step ./vessix -default "$@"
leave_if_signalled
stop_virtual_display
exit "$status"
