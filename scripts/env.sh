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

start_virtual_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
    local out n=""
    # The server picks a free display itself and writes its number once it listens, so no other
    # server is ever taken for it. In a session of its own, so that Ctrl-C and signals to the
    # script's process group reach the show and not its display; it is stopped after the show.
    exec {out}< <(setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>&1 >/dev/null 2>&1 &
        echo "$!")
    read -r -u "$out" VX_XVFB_PID || VX_XVFB_PID=""
    read -r -t 60 -u "$out" n || n=""
    exec {out}<&-
    if [ -n "$VX_XVFB_PID" ] && [[ $n =~ ^[0-9]+$ ]]; then
        export DISPLAY=":${n}"
        return 0
    fi
    stop_virtual_display
    echo "could not start Xvfb" >&2
    return 1
}

# Stops the display started above, once, and waits until it has gone.
stop_virtual_display() {
    if [ -n "${VX_XVFB_PID:-}" ]; then
        kill "$VX_XVFB_PID" 2>/dev/null || true
        # Not this shell's child: it is reaped by whoever adopted it, so an ended one may show as a
        # zombie until then.
        local stat
        while stat=$(cat "/proc/$VX_XVFB_PID/stat" 2>/dev/null) && stat=${stat##*) } && [ "${stat:0:1}" != Z ]; do
            sleep 0.02
        done
        VX_XVFB_PID=""
    fi
}

VX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
