# Sourced by the scripts: a virtual display when there is none, silent sound for tests.
start_virtual_display() {
    if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
    local n
    for n in $(seq 90 120); do
        [ -e "/tmp/.X${n}-lock" ] && continue
        # In a session of its own, so that Ctrl-C reaches the show and not its display; the
        # exit hook stops the display after the show has ended.
        setsid Xvfb ":${n}" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
        VX_XVFB_PID=$!
        export DISPLAY=":${n}"
        for _ in $(seq 50); do
            [ -e "/tmp/.X11-unix/X${n}" ] && return 0
            sleep 0.1
        done
        kill "$VX_XVFB_PID" 2>/dev/null || true
    done
    echo "could not start Xvfb" >&2
    return 1
}

stop_virtual_display() {
    if [ -n "${VX_XVFB_PID:-}" ]; then kill "$VX_XVFB_PID" 2>/dev/null || true; fi
}
