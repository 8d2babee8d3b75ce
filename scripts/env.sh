# Sourced by the scripts: a virtual display when there is none, silent sound for tests, and the
# build folders' configuration.

# Configures a build folder: cmake_configure DIR [cmake options...]. A new folder is made for
# Ninja when it is installed; one made with another generator keeps it.
cmake_configure() {
    local dir=$1
    shift
    local generator=()
    if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
    cmake -S "$VX_ROOT" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# The same, unless the folder is configured already: the build tool itself configures again when
# a CMake file has changed.
configure_build() {
    if [ -f "$1/CMakeCache.txt" ] && { [ -f "$1/build.ninja" ] || [ -f "$1/Makefile" ]; }; then return 0; fi
    cmake_configure "$@"
}

# Whether the display inherited in DISPLAY answers: one that does not within ten seconds (its
# server stopped) is none.
display_answers() {
    [ -n "${DISPLAY:-}" ] && timeout 10 xdpyinfo >/dev/null 2>&1
}

start_virtual_display() {
    if display_answers; then return 0; fi
    local out n=""
    # The server picks a free display itself and writes its number once it listens, so no other
    # server is ever taken for it. It listens on its abstract socket only, which ends with it: no
    # file of it is left in /tmp/.X11-unix however it ends. In a session of its own, so that Ctrl-C
    # and signals to the script's process group reach the show and not its display; it is stopped
    # after the show.
    # Its id and its display come down one pipe in either order: the id is marked.
    exec {out}< <(setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -nolisten unix 3>&1 >/dev/null 2>&1 &
        echo "id $!")
    local line
    VX_XVFB_PID=""
    for _ in 1 2; do
        read -r -t 60 -u "$out" line || break
        if [[ $line =~ ^id\ ([0-9]+)$ ]]; then VX_XVFB_PID=${BASH_REMATCH[1]}; else n=$line; fi
    done
    VX_XVFB_START=$(process_start "${VX_XVFB_PID:-0}")
    exec {out}<&-
    if [ -n "$VX_XVFB_PID" ] && [[ $n =~ ^[0-9]+$ ]]; then
        export DISPLAY=":${n}"
        return 0
    fi
    stop_virtual_display
    echo "could not start Xvfb" >&2
    return 1
}

# The start time of a process, in clock ticks since boot ("" when it has ended): with its id, it
# tells the display started above from a later process given the same id.
process_start() {
    local stat fields
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
    # After the name's closing parenthesis: the state (field 3), ..., the start time (field 22).
    read -r -a fields <<<"${stat##*) }"
    if [ "${fields[0]}" != Z ]; then echo "${fields[19]}"; fi
}

# Whether the display started above still runs: the process at its id started when it did and
# has not ended. A later process given the id, once the display has gone, is not it.
virtual_display_runs() {
    [ -n "${VX_XVFB_START:-}" ] && [ "$(process_start "$1")" = "$VX_XVFB_START" ]
}

# Stops the display started above, once, and waits until it has gone: a display stopped with
# SIGSTOP is continued, and one that has not ended ten seconds after SIGTERM is killed. Each signal
# and each look at whether it still runs is checked against its start time first; once its id is
# another process's, the display has gone and that process is left alone. (Only an id given in the
# instant between a check and its signal would still be signalled: a shell holds a process by its id
# alone.)
stop_virtual_display() {
    if [ -n "${VX_XVFB_PID:-}" ]; then
        local pid=$VX_XVFB_PID signal until
        VX_XVFB_PID=""
        for signal in TERM KILL; do
            virtual_display_runs "$pid" || return 0
            kill -s "$signal" "$pid" 2>/dev/null || true
            virtual_display_runs "$pid" || return 0
            kill -s CONT "$pid" 2>/dev/null || true
            # Not this shell's child: it is reaped by whoever adopted it, so an ended one shows as
            # a zombie until then, which process_start does not count.
            until=$((SECONDS + 10))
            while virtual_display_runs "$pid"; do
                [ "$SECONDS" -lt "$until" ] || break
                sleep 0.05
            done
        done
    fi
}

VX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
