// scripts/play.sh stopped by SIGTERM, SIGHUP or SIGINT, sent to the script or to its process group,
// during the build or during the show: the script lets the build or the show end first, then stops
// its virtual display, and ends with 128 plus the signal's number, printing nothing more.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/child.h"

namespace {

// Runs play.sh in a tree of the test's own, waits for the phase, sends the signal, and prints the
// script's exit code and any process of the phase still running (the build, or the show and its
// display). Arguments: tree, phase (build or show), signal, target (pid or group), and "inherited"
// for a display inherited whose server is stopped.
const char* const kHarness = R"sh(set -u
tree=$1 phase=$2 signal=$3 target=$4 inherited=${5:-}
cd "$tree"
export PATH="$tree/stub:$PATH"
unset DISPLAY
if [ -n "$inherited" ]; then
    # A display inherited whose server is stopped: it answers nothing, and counts as none.
    . scripts/env.sh
    start_virtual_display || exit 1
    kill -STOP "$VX_XVFB_PID"
    trap stop_virtual_display EXIT
fi
rm -f building slow-build
[ "$phase" = build ] && touch slow-build
# Stop signals at their defaults, as from a terminal; a process group of its own.
env --default-signal=INT,TERM,HUP setsid bash scripts/play.sh >out 2>&1 &
pid=$!
children() { cat /proc/"$pid"/task/*/children 2>/dev/null; }
watched=""
for _ in $(seq 1200); do
    if [ "$phase" = build ] && [ -s building ]; then watched=$(cat building); break; fi
    if [ "$phase" = show ]; then
        for c in $(children); do
            [ "$(cat /proc/"$c"/comm 2>/dev/null)" = vessix ] && watched="$c"
        done
        # The show is playing on the display the script started.
        if [ -n "$watched" ]; then sleep 2; watched="$watched $(children)"; break; fi
    fi
    sleep 0.05
done
[ -n "$watched" ] || { echo "the $phase did not start"; cat out; kill -KILL -- -"$pid"; exit 1; }
if [ "$target" = group ]; then kill -s "$signal" -- -"$pid"; else kill -s "$signal" "$pid"; fi
wait "$pid"
echo "exit $?"
for p in $watched; do kill -0 "$p" 2>/dev/null && echo "left running: $p $(cat /proc/"$p"/comm)"; done
true
)sh";

// A cmake and a ninja that configure nothing and build nothing, or, when the file slow-build
// exists, whose build says so and waits to be stopped.
const char* const kBuildTool = R"sh(#!/usr/bin/env bash
if { [ "${0##*/}" = ninja ] || [ "$1" = --build ]; } && [ -e slow-build ]; then
    echo $$ > building.tmp && mv building.tmp building
    exec sleep 60
fi
exit 0
)sh";

TEST(PlayScript, StopSignalsLetTheBuildOrTheShowEndThenTheDisplay) {
    // The tree: the scripts, the built program and its pack, a configured build folder and the
    // stand-in build tools. Without a screen the script starts its own virtual display.
    std::string tree = vxtest::temp_dir();
    std::string program = tree + "/build/demo/program";
    std::string setup = "mkdir -p " + tree + "/scripts " + tree + "/stub " + program +
                        " && cp " VX_SOURCE_DIR "/scripts/play.sh " VX_SOURCE_DIR
                        "/scripts/env.sh " VX_SOURCE_DIR "/scripts/deps.sh " +
                        tree + "/scripts/ && ln -s " VESSIX_PATH " " + program +
                        "/vessix && ln -s $(dirname " + VESSIX_PATH + ")/vessix.dat " + program +
                        "/vessix.dat && touch " + tree + "/build/CMakeCache.txt " + tree +
                        "/build/build.ninja";
    ASSERT_EQ(vxtest::run_command(setup).code, 0);
    vxtest::write_file(tree + "/stub/cmake", kBuildTool);
    vxtest::write_file(tree + "/stub/ninja", kBuildTool);
    vxtest::write_file(tree + "/harness.sh", kHarness);
    ASSERT_EQ(vxtest::run_command("chmod +x " + tree + "/stub/cmake " + tree + "/stub/ninja").code, 0);

    const std::string show_lines =
        "No screen: the show plays on a virtual display with the settings dialog's defaults (-default).\n"
        "It runs for about three minutes; Ctrl-C stops it.\n";
    struct Case {
        const char* signal;
        int code;
    } cases[] = {{"TERM", 143}, {"HUP", 129}, {"INT", 130}};
    for (std::string phase : {"build", "show"})
        for (const char* target : {"pid", "group"})
            for (const Case& c : cases) {
                std::string what = phase + ", " + c.signal + " to the " + target;
                vxtest::CommandResult r =
                    vxtest::run_command("bash " + tree + "/harness.sh " + tree + " " + phase + " " +
                                        c.signal + " " + target + " 2>&1");
                EXPECT_EQ(r.out, "exit " + std::to_string(c.code) + "\n") << what;
                EXPECT_EQ(vxtest::read_file(tree + "/out"), phase == "show" ? show_lines : "") << what;
            }
    // The display it inherits does not answer (its server stopped): the show plays on a display of
    // its own, after ten seconds.
    vxtest::CommandResult r =
        vxtest::run_command("timeout 120 bash " + tree + "/harness.sh " + tree + " show TERM pid inherited 2>&1");
    EXPECT_EQ(r.out, "exit 143\n") << "a stopped display inherited";
    EXPECT_EQ(vxtest::read_file(tree + "/out"), show_lines) << "a stopped display inherited";
    vxtest::run_command("rm -rf " + tree);
}

// The virtual display of scripts/env.sh makes no socket file; start_virtual_display starts one of
// its own when the display it inherits does not answer; stop_virtual_display, as play.sh calls it
// after the show, ends a display stopped with SIGSTOP all the same and leaves alone a process that
// has since been given the display's id, also between its signals or while it is waited for. The
// script prints the ids it made, then what is wrong.
TEST(PlayScript, StoppingTheVirtualDisplayEndsItAndOnlyIt) {
    const char* const script = R"sh(set -euo pipefail
# In a namespace whose /tmp is its own, the scripts (a clone may lie in /tmp) come open on fd 4.
. "${VX_ENV_SH:-$1/scripts/env.sh}"
unset DISPLAY
start_virtual_display
display=$VX_XVFB_PID
echo "id $display"
if [ "$2" = inherited ]; then
    # A display that does not answer, its server stopped, is none: another is started.
    kill -STOP "$display"
    start_virtual_display
    echo "id $VX_XVFB_PID"
    [ "$VX_XVFB_PID" != "$display" ] && timeout 60 xdpyinfo >/dev/null 2>&1 || echo "no display of its own"
    stop_virtual_display
    echo end
    exit 0
fi
if [[ $2 == given-after-* ]]; then
    # Run as the child of a pid namespace's first process, which reaps the display once it has
    # ended: right after the display's SIGTERM, or the SIGCONT of a stopped display, its id is given
    # to a stopped sleep.
    given="" after=${2#given-after-}
    kill() {
        command kill "$@" || return
        [ -z "$given" ] && [ "$*" = "-s $after $display" ] || return 0
        while [ -e /proc/"$display" ]; do command sleep 0.02; done
        echo $((display - 1)) >/proc/sys/kernel/ns_last_pid
        command sleep 60 >/dev/null 2>&1 &
        given=$!
        echo "id $given"
        [ "$given" = "$display" ] || echo "the sleep got the id $given, not the display's"
        command kill -s STOP "$given"
        while [[ $(state "$given") == [RS] ]]; do command sleep 0.02; done
    }
    state() {
        local stat
        read -r stat <"/proc/$1/stat" && read -r -a stat <<<"${stat##*) }" && echo "${stat[0]}"
    }
    # Any wait after the id was given is a wait on the sleep, which never ends on its own.
    waited=""
    sleep() {
        [ -n "$given" ] && [ -z "$waited" ] && waited=1 && echo "waited on the process given its id"
        command sleep "$@"
    }
    # Stopped, the display keeps its SIGTERM pending until its SIGCONT, so it is still there when
    # that is sent.
    if [ "$after" = CONT ]; then
        command kill -s STOP "$display"
        until [ "$(state "$display")" = T ]; do command sleep 0.02; done
    fi
    stop_virtual_display
    [ -n "$given" ] || echo "the display's id was not given"
    [ -z "$given" ] || [ "$(state "$given")" = T ] || echo "the process given its id was continued or ended"
    echo end
    exit 0
fi
# It listens on its abstract socket only: no socket of it is bound to a file it could leave.
for fd in /proc/"$display"/fd/*; do
    link=$(readlink "$fd") || continue
    case $link in socket:*) ;; *) continue ;; esac
    inode=${link#socket:[}
    awk -v i="${inode%]}" '$7 == i && $8 != "" && $8 !~ /^@/ { print "a socket file: " $8 }' /proc/net/unix
done
if [ "$2" = stopped ]; then
    kill -STOP "$display"
else
    kill -KILL "$display"
    while [ -n "$(process_start "$display")" ]; do sleep 0.02; done
    sleep 60 >/dev/null 2>&1 &
    VX_XVFB_PID=$!
    echo "id $VX_XVFB_PID"
fi
other=$VX_XVFB_PID
stop_virtual_display
[ -z "$(process_start "$display")" ] || echo "the display runs"
[ "$2" = stopped ] || [ -n "$(process_start "$other")" ] || echo "the process given its id was ended"
echo end
)sh";
    std::string dir = vxtest::temp_dir();
    vxtest::write_file(dir + "/stop.sh", script);
    // The rows "given-after-" run in a pid namespace of their own, where the next id can be chosen.
    // Its first process reaps what is orphaned there; /tmp is its own, so that its display's lock
    // file is never taken for a stale one of a display outside; everything in it ends with it, also
    // when unshare is ended.
    std::string in_namespace =
        "unshare -p -f --kill-child --mount-proc bash -c 'exec 3<\"$0\" 4<\"$1/scripts/env.sh\" && "
        "mount -t tmpfs vx /tmp && { VX_ENV_SH=/dev/fd/4 bash /dev/fd/3 \"$@\" & wait $!; }' ";
    vxtest::CommandResult namespaced = vxtest::run_command(
        "unshare -p -f --mount-proc bash -c "
        "'mount -t tmpfs vx /tmp && echo 1 >/proc/sys/kernel/ns_last_pid' 2>&1");
    struct Case {
        const char* how;
        const char* what;
    } cases[] = {
        {"stopped", "stopped with SIGSTOP"},
        {"taken", "its id given to another process before it is stopped"},
        {"inherited", "inherited stopped"},
        {"given-after-TERM", "its id given to another process between the signals"},
        {"given-after-CONT", "its id given to another process while it is waited for"},
    };
    for (const Case& c : cases) {
        bool between = std::string(c.how).rfind("given-after-", 0) == 0;
        if (between && namespaced.code != 0) continue;
        vxtest::CommandResult r = vxtest::run_command("timeout 120 " + (between ? in_namespace : "bash ") +
                                                      dir + "/stop.sh " VX_SOURCE_DIR " " + c.how + " 2>&1");
        // What the script made is ended here whatever it did, its display too; in a namespace, its
        // ids are not this process's and the namespace's end has ended them.
        std::istringstream lines(r.out);
        std::string said;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("id ", 0) != 0)
                said += line + "\n";
            else if (!between)
                vxtest::run_command("kill -KILL " + line.substr(3) + " 2>/dev/null");
        }
        EXPECT_EQ(said, "end\n") << "the display " << c.what << "\n" << r.out;
    }
    if (namespaced.code != 0)
        GTEST_SKIP() << "the display with its id given between the signals or while it is waited "
                        "for: unshare cannot make a pid namespace with its own /tmp and next id here: "
                     << namespaced.out;
}

}  // namespace
