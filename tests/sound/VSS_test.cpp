/*
 * Runs VSS_Init and VSS_Done in child processes under chosen openal-soft backends and checks their
 * return codes, the error code, the current ALC context and the device's lines in debug.log. Each
 * child sets its environment before start_framework and VSS_Init, so the library sees that
 * environment when the device opens. The parent then compares the "[vss]" lines with
 * expected_lines, which builds the full report of an opened device, or with the one or two lines
 * written when nothing opens.
 */
#include "framework/sound/VSS.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core/log.h"
#include "tests/sound/sound_fixture.h"
#include "tests/support/child.h"

using vxtest::run_child;

namespace {

// The device's lines from the child's log, masked, with the library's version and extension
// lists cut.
std::vector<std::string> vss_lines(const vxtest::ChildResult& r) {
    // Only lines starting with "[vss]" are kept, in the order they were logged.
    std::vector<std::string> lines = vxsound::log_lines(vxtest::mask(r.file("debug.log")), "[vss]");
    for (auto& line : lines) {
        // Each line is cut right after its label, so version and extension text, which can differ
        // between library builds, drops out. "ALC extensions:" also contains "extensions:" and is
        // cut the same way, but "ALC version: 1.1" does not contain "AL version:" and stays whole.
        for (const char* cut : {"extensions:", "AL version:"}) {
            size_t at = line.find(cut);
            // Keeps everything up to and including the label, so the line ends with the colon.
            if (at != std::string::npos) line.resize(at + std::strlen(cut));
        }
    }
    return lines;
}

// The full report of an opened device. The mixer value is the rate with two decimals. A non-null
// setting adds the line written when the device took a rate other than the mode's. The channel and
// speed-of-sound lines close the report in every case.
std::vector<std::string> expected_lines(const char* mixer, const char* setting) {
    std::vector<std::string> lines = {
        "[vss][F:L:f()] initialize...",
        "[vss][F:L:f()]  - default device: OpenAL Soft",
        "[vss][F:L:f()]  - device specifier: OpenAL Soft",
        "[vss][F:L:f()]  - ALC version: 1.1",
        "[vss][F:L:f()]  - ALC extensions:",
        "[vss][F:L:f()]  - AL vendor: OpenAL Community",
        "[vss][F:L:f()]  - AL version:",
        "[vss][F:L:f()]  - AL renderer: OpenAL Soft",
        "[vss][F:L:f()]  - AL extensions:",
        std::string("[vss][F:L:f()]  - AL mixer frequency (MacOSX EXT): ") + mixer,
    };
    if (setting)
        lines.push_back(std::string("[vss][F:L:f()]  - AL mixer frequency setting to (MacOSX EXT): ") +
                        setting);
    lines.push_back("[vss][F:L:f()]  - AL channel count (MacOSX EXT): stereo");
    lines.push_back("[vss][F:L:f()]  - AL channels setting to (MacOSX EXT): stereo");
    lines.push_back("[vss][F:L:f()]  - AL speed of sound: 343.30");
    return lines;
}

// One row per mode: the rate the device must report, and which kind of source (mono or stereo,
// marked 1) must be available.
struct ModeCase {
    int32_t mode;
    ALCint rate, mono, stereo;
};

// Every rate of the table, both kinds of source; the null backend takes the rate asked for.
TEST(VSSInit, ModesOpenTheDeviceAtTheirRateWithTheirSource) {
    // Two modes share 44100 Hz and differ only in the source kind; the others each pair one rate
    // with a stereo source.
    const ModeCase cases[] = {{0x203, 44100, 0, 1}, {0x103, 44100, 1, 0}, {0x201, 11025, 0, 1},
                              {0x202, 22050, 0, 1}, {0x204, 48000, 0, 1}, {0x205, 88200, 0, 1},
                              {0x206, 96000, 0, 1}};
    for (const ModeCase& c : cases) {
        // The exit code names the first failing check: 1 a failed init, 2 a wrong rate, 3 a
        // missing source, 4 a failed VSS_Done, and 5 a context still current afterwards.
        auto r = run_child([&] {
            setenv("ALSOFT_DRIVERS", "null", 1);
            vxsound::start_framework();
            if (VSS_Init(c.mode) != 0 || SYS_GetError() != 0) return 1;
            ALCcontext* context = alcGetCurrentContext();
            ALCdevice* device = alcGetContextsDevice(context);
            // These starting values fail the checks below if a query leaves them unchanged: a rate
            // of 0 never matches, and -1 sources is below 1.
            ALCint rate = 0, mono = -1, stereo = -1;
            alcGetIntegerv(device, ALC_FREQUENCY, 1, &rate);
            alcGetIntegerv(device, ALC_MONO_SOURCES, 1, &mono);
            alcGetIntegerv(device, ALC_STEREO_SOURCES, 1, &stereo);
            if (rate != c.rate) return 2;
            // openal-soft counts the sources of the device, at least the asked for.
            if ((c.mono == 1 && mono < 1) || (c.stereo == 1 && stereo < 1)) return 3;
            if (VSS_Done() != 0) return 4;
            return alcGetCurrentContext() == nullptr ? 0 : 5;
        });
        EXPECT_EQ(r.exit_code, 0) << std::hex << c.mode;
        char mixer[32];
        // The rate as the log prints it, so 44100 becomes "44100.00".
        std::snprintf(mixer, sizeof mixer, "%d.00", c.rate);
        EXPECT_EQ(vss_lines(r), expected_lines(mixer, nullptr)) << std::hex << c.mode;
    }
}

// A device configured to another rate than the mode's: the setting line shows what it took.
TEST(VSSInit, MixerAtAnotherRateWritesTheSettingLine) {
    auto r = run_child([] {
        // The configuration asks for 48000 Hz while mode 0x203 expects 44100, so the log shows
        // 48000.00 both as the mixer rate and as the setting.
        vxtest::write_file("alsoft.conf", "[general]\nfrequency=48000\n");
        setenv("ALSOFT_CONF", "alsoft.conf", 1);
        setenv("ALSOFT_DRIVERS", "null", 1);
        vxsound::start_framework();
        int32_t result = VSS_Init(0x203);
        // The exit code is VSS_Init's result; VSS_Done's result is not checked here.
        VSS_Done();
        return result;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(vss_lines(r), expected_lines("48000.00", "48000.00"));
}

TEST(VSSInit, BadModesFailBeforeAnythingOpens) {
    // Each mode must be refused with -1 and ERR_INVALID_ARGUMENT, leave no current context and log
    // only the initialize line; VSS_Done afterwards must still return 0.
    for (int32_t mode : {0x303, 0x003, 0x200, 0x207, 0x2FF, 0x10203, -1}) {
        auto r = run_child([mode] {
            setenv("ALSOFT_DRIVERS", "null", 1);
            vxsound::start_framework();
            if (VSS_Init(mode) != -1 || SYS_GetError() != ERR_INVALID_ARGUMENT) return 1;
            if (alcGetCurrentContext() != nullptr) return 2;
            return VSS_Done();
        });
        EXPECT_EQ(r.exit_code, 0) << std::hex << mode;
        EXPECT_EQ(vss_lines(r), std::vector<std::string>{"[vss][F:L:f()] initialize..."}) << std::hex << mode;
    }
}

// No device is not fatal; repeated and unmatched calls are harmless.
TEST(VSSInit, NoDeviceAndRepeatedCallsAreHarmless) {
    auto r = run_child([] {
        // A driver name the library does not know, so no device opens. VSS_Init must still return
        // 0 with no error, no context may become current, and the log adds the not-found line.
        setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
        vxsound::start_framework();
        if (VSS_Done() != 0) return 1;  // before any VSS_Init
        if (VSS_Init(0x203) != 0 || SYS_GetError() != 0) return 2;
        if (alcGetCurrentContext() != nullptr) return 3;
        if (VSS_Done() != 0 || VSS_Done() != 0) return 4;
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(vss_lines(r), (std::vector<std::string>{"[vss][F:L:f()] initialize...",
                                                      "[vss][F:L:f()]  ! no sound device found"}));

    // A second VSS_Init must keep the first context, and the log holds exactly one line more than
    // a single report.
    r = run_child([] {
        setenv("ALSOFT_DRIVERS", "null", 1);
        vxsound::start_framework();
        if (VSS_Init(0x203) != 0) return 1;
        ALCcontext* first = alcGetCurrentContext();
        if (VSS_Init(0x203) != 0 || alcGetCurrentContext() != first) return 2;  // the first stays
        return VSS_Done();
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(vss_lines(r).size(), expected_lines("44100.00", nullptr).size() + 1);
}

}  // namespace

namespace {

// The ALSA backend with a configuration that names no device: ALSA's and openal-soft's own
// complaints stay off standard error, and the log has our one line.
TEST(VSSInit, LibraryDiagnosticsStayOffTheTerminal) {
    // Standard error goes to a file and is flushed before VSS_Done, so library output written
    // during init shows up in the comparison with the empty string.
    auto r = run_child([] {
        if (!std::freopen("stderr.txt", "w", stderr)) return 90;
        setenv("ALSOFT_DRIVERS", "alsa", 1);
        setenv("ALSA_CONFIG_PATH", "alsa.conf", 1);  // no card of any name
        vxtest::write_file("alsa.conf", "");
        // Clearing it means no log level inherited from the parent's environment reaches the
        // library.
        unsetenv("ALSOFT_LOGLEVEL");
        vxsound::start_framework();
        if (VSS_Init(0x203) != 0) return 1;
        std::fflush(stderr);
        return VSS_Done();
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.file("stderr.txt"), "");
    EXPECT_EQ(vss_lines(r), (std::vector<std::string>{"[vss][F:L:f()] initialize...",
                                                      "[vss][F:L:f()]  ! no sound device found"}));
}

}  // namespace
