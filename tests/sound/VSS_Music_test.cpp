/*
 * Tests the streaming music player of VSS. Each test runs in a child from run_child, which starts
 * the framework with either OpenAL's null driver or a wave backend that writes out.wav, opens a
 * handle on one of the suite's generated Ogg files, and reports the first failed check as a
 * distinct exit code. The parent then checks that exit code and the child's "[vss][mus]" log
 * lines. For wave output it also checks which seconds of the file were heard, in order. The cases
 * cover the fill routine alone, play, stop, pause, loop, seek, volume, failed opens, null handles,
 * a missing device and leaks over many cycles.
 */
#include "framework/sound/VSS_Music.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/thread.h"
#include "framework/core/time.h"
#include "framework/sound/VSS.h"
#include "tests/sound/sound_fixture.h"
#include "tests/support/child.h"

using vxtest::run_child;

namespace {

// 44100 frames of two 16-bit channels: 44100 × 2 × 2 = 176400 bytes. The fill cases below compare
// decoder positions in these bytes against 32768-byte buffers.
constexpr int32_t kSecond = 44100 * 4;  // decoded bytes of one second of 44.1 kHz stereo

// The files are written once for the whole suite. path() is called inside the children's lambdas,
// so dir must be set before any run_child.
class MusicTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new std::string(vxtest::temp_dir());
        // At 4 bytes a frame, short.ogg's 20480 frames make 81920 bytes, 2.5 fills of 32768.
        // three.ogg's third argument gives it 3 channels, which VSS_NewMusic rejects.
        ASSERT_TRUE(vxsound::write_ladder(path("twelve.ogg"), 12 * 44100));
        ASSERT_TRUE(vxsound::write_ladder(path("two.ogg"), 2 * 44100));
        ASSERT_TRUE(vxsound::write_ladder(path("short.ogg"), 20480));  // two buffers and a half
        ASSERT_TRUE(vxsound::write_ladder(path("loop.ogg"), 52920));   // 1.2 s
        ASSERT_TRUE(vxsound::write_ladder(path("three.ogg"), 4410, 3));
        // Not Ogg data at all: opening it fails with the same ERR_NO_FILE and log line shape as a
        // missing file.
        vxtest::write_file(path("text.ogg"), std::string(5000, 'x'));
    }
    static std::string path(const char* name) { return *dir + "/" + name; }
    static std::string* dir;
};
std::string* MusicTest::dir = nullptr;

// The framework and the device in a child; with wave output the device's sound goes to
// out.wav in the child's directory.
void start_sound(bool wave) {
    // With the null driver a device exists but nothing is written anywhere. Only the wave backend
    // leaves output that heard() can read.
    if (wave)
        vxsound::use_wave_backend(".");
    else
        setenv("ALSOFT_DRIVERS", "null", 1);
    vxsound::start_framework();
    SYS_ThreadInit();
    VSS_Init(0x203);
}

// Polls every 5 ms. done() is checked before the deadline, so a condition that holds at the last
// check still counts. Only sleep time is summed, so the real wait may be longer than milliseconds.
bool wait_for(const std::function<bool()>& done, int milliseconds) {
    for (int waited = 0; !done(); waited += 5) {
        if (waited >= milliseconds) return false;
        SYS_Sleep(5);
    }
    return true;
}

// -1 stays when the query writes nothing, which never equals an AL state or a queue count the
// tests expect.
ALint source_int(VSS_Music_p m, ALenum what) {
    ALint value = -1;
    alGetSourcei(m->source, what, &value);
    return value;
}

// Empty when out.wav is missing or is not 44.1 kHz stereo, so comparisons fail visibly. seconds
// matches the file played: 12 for twelve.ogg, 2 for the shorter ones.
std::vector<std::pair<int, int>> heard(const vxtest::ChildResult& r, int seconds) {
    vxsound::Wave wave;
    if (!vxsound::read_wave(r.file("out.wav"), wave) || wave.channels != 2 || wave.rate != 44100) return {};
    return vxsound::heard_seconds(wave.pcm, 2, 44100, seconds);
}

// The log is masked first; the expected lines show source locations turned into "F:L:f()".
std::vector<std::string> music_lines(const vxtest::ChildResult& r) {
    return vxsound::log_lines(vxtest::mask(r.file("debug.log")), "[vss][mus]");
}

// The fill routine alone: a pending seek decides where the next buffer starts.
TEST_F(MusicTest, FillStartsAtThePendingSeekAndLoopsAtTheEnd) {
    // Each case sets the pending seeks and the loop flag, fills buffers[1] directly, then checks
    // the bytes given, the decoder position and the AL buffer's size. A failing case returns 10 +
    // index or 30 + index.
    auto r = run_child([] {
        start_sound(false);
        VSS_Music_p m = VSS_NewMusic(0, path("twelve.ogg").c_str(), 0);
        // Guards the defaults the cases rely on: a fresh handle uses _VSS_MusicFill, stereo
        // 16-bit, state 0 and no loop.
        if (!m || m->fill != _VSS_MusicFill || m->format != AL_FORMAT_STEREO16 || m->state != 0 ||
            m->loop != 0) {
            return 1;
        }
        struct Case {
            int32_t seek_bytes, seek_time;  // -1: none
            int32_t loop;
            int32_t filled;    // bytes the fill gives
            int64_t position;  // decoder position after it
        };
        // 12 × 176400 = 2116800 bytes. Seeking to size − 1000 leaves one short fill of 1000 bytes;
        // the next fill without loop gives 0 and stays at size.
        const int32_t size = 12 * kSecond;
        const Case cases[] = {
            {-1, -1, 0, 32768, 2 * 32768},  // goes on from the last fill
            {5 * kSecond / 2, -1, 0, 32768, 5 * kSecond / 2 + 32768},
            {-1, 6000, 0, 32768, 6 * kSecond + 32768},
            {kSecond, 6000, 0, 32768, 6 * kSecond + 32768},  // both pending: the time seek wins
            {0, -1, 0, 32768, 32768},                        // a seek to 0 is a real request
            {-1, -5, 0, 32768, 32768},                       // a negative time means 0
            {size - 1000, -1, 0, 1000, size},                // a short last buffer
            {-1, -1, 0, 0, size},                            // then nothing, without loop
            {-1, -1, 1, 32768, 32768},                       // with loop: from the beginning
        };
        VSS_Music_p handle = m;
        // A first fill from 0 puts the decoder at 32768, so the first case, with no seek, must end
        // at 65536.
        m->fill(handle, m->buffers[0]);
        for (const Case& c : cases) {
            int index = static_cast<int>(&c - cases);
            if (c.seek_bytes >= 0) VSS_SeekMusic(m, c.seek_bytes);
            if (c.seek_time != -1) VSS_SeekMusicTime(m, c.seek_time);
            // Set on every case, so only the last case loops and the earlier ones stop at the end.
            VSS_SetMusicLoop(m, c.loop);
            int32_t filled = m->fill(m, m->buffers[1]);
            if (filled != c.filled || VSS_GetMusicPos(m) != c.position) return 10 + index;
            ALint size_in_al = 0;
            alGetBufferi(m->buffers[1], AL_SIZE, &size_in_al);
            // The AL buffer must hold exactly the bytes reported; an empty fill is not checked
            // because nothing need be uploaded.
            if (filled > 0 && size_in_al != filled) return 30 + index;
        }
        // 2.5 s is frame 110250; one 32768-byte fill adds 8192 frames, giving 118442 frames, about
        // 2685.6 ms.
        VSS_SeekMusicTime(m, 2500);
        m->fill(m, m->buffers[2]);
        if (VSS_GetMusicTime(m) != 2685) return 2;  // 2.5 s + 8192 frames, truncated
        VSS_FreeMusic(m);
        return alGetError() == AL_NO_ERROR ? 0 : 3;
    });
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(MusicTest, PlayPrefillsRefillsAndStopsWithinOnePoll) {
    auto r = run_child([] {
        start_sound(false);
        VSS_Music_p m = VSS_NewMusic(0, path("twelve.ogg").c_str(), 0);
        if (!m || VSS_PlayMusic(m) != 0 || VSS_GetMusicState(m) != VSS_MUSIC_PLAYING) return 1;
        if (!wait_for([&] { return source_int(m, AL_SOURCE_STATE) == AL_PLAYING; }, 30000)) return 2;
        // Four queued buffers show that the player prefilled all of them before starting the
        // source.
        if (source_int(m, AL_BUFFERS_QUEUED) != 4) return 3;
        // Past the first buffer's end the player has refilled it.
        if (!wait_for([&] { return VSS_GetMusicPos(m) > 4 * 32768; }, 30000)) return 4;
        auto begin = std::chrono::steady_clock::now();
        if (VSS_StopMusic(m) != 0) return 5;
        auto took = std::chrono::steady_clock::now() - begin;
        // Stop must return quickly, well before the 30 s waits elsewhere, and leave no thread and
        // an empty, stopped source.
        if (took > std::chrono::milliseconds(500)) return 6;
        if (VSS_GetMusicState(m) != VSS_MUSIC_STOPPED || m->thread) return 7;
        if (source_int(m, AL_SOURCE_STATE) == AL_PLAYING || source_int(m, AL_BUFFERS_QUEUED) != 0) return 8;
        if (VSS_StopMusic(m) != 0 || VSS_GetMusicState(m) != VSS_MUSIC_STOPPED) return 9;  // twice
        VSS_FreeMusic(m);
        return alGetError() == AL_NO_ERROR ? 0 : 10;
    });
    EXPECT_EQ(r.exit_code, 0);
    // Exactly these lines in this order: one start, a prefill of 4, one stop and the free. No
    // other music line may appear.
    EXPECT_EQ(music_lines(r), (std::vector<std::string>{
                                  "[vss][mus][F:L:f()] [_VSS_MusicPlayer] start playing...",
                                  "[vss][mus][F:L:f()] [_VSS_MusicPlayer] prefilled buffers: 4",
                                  "[vss][mus][F:L:f()] [_VSS_MusicPlayer] stop playing...",
                                  "[vss][mus][F:L:f()] [VSS_FreeMusic] freeing: " + path("twelve.ogg")}));
}

// A source that ran dry while the player was held up starts again after the refill.
TEST_F(MusicTest, SourceThatRanDryIsStartedAgain) {
    auto r = run_child([] {
        start_sound(false);
        VSS_Music_p m = VSS_NewMusic(0, path("twelve.ogg").c_str(), 0);
        if (!m || VSS_PlayMusic(m) != 0) return 1;
        if (!wait_for([&] { return source_int(m, AL_SOURCE_STATE) == AL_PLAYING; }, 30000)) return 2;
        // Holding the handle's mutex stalls the player's next fill while the four queued buffers
        // play out. The source is seen stopped before the lock is released.
        SYS_MutexLock(m->mutex);  // the next fill waits here while the queue plays out
        bool dry = wait_for([&] { return source_int(m, AL_SOURCE_STATE) == AL_STOPPED; }, 30000);
        SYS_MutexUnlock(m->mutex);
        if (!dry) return 3;
        // After the unlock the player must notice the stopped source and start it again, and the
        // handle's state must still be playing.
        if (!wait_for([&] { return source_int(m, AL_SOURCE_STATE) == AL_PLAYING; }, 30000)) return 4;
        if (VSS_GetMusicState(m) != VSS_MUSIC_PLAYING) return 5;
        VSS_FreeMusic(m);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
}

// Play twice starts one player; pause toggles the source; play resumes a paused player.
TEST_F(MusicTest, PlayTwicePauseAndResumeKeepOnePlayer) {
    auto r = run_child([] {
        start_sound(false);
        VSS_Music_p m = VSS_NewMusic(0, path("twelve.ogg").c_str(), 0);
        if (!m || VSS_PlayMusic(m) != 0) return 1;
        SYS_Thread_p first = m->thread;
        // A second play must reuse the running thread rather than start another player.
        if (VSS_PlayMusic(m) != 0 || m->thread != first) return 2;
        if (!wait_for([&] { return source_int(m, AL_SOURCE_STATE) == AL_PLAYING; }, 30000)) return 3;
        if (VSS_PauseMusic(m) != 0 || VSS_GetMusicState(m) != VSS_MUSIC_PAUSED) return 4;
        if (source_int(m, AL_SOURCE_STATE) != AL_PAUSED) return 5;
        SYS_Sleep(300);  // a paused source is not restarted by the player
        if (source_int(m, AL_SOURCE_STATE) != AL_PAUSED) return 6;
        // A second pause resumes the source, but the handle's state stays paused, as the next
        // check shows.
        if (VSS_PauseMusic(m) != 0 || source_int(m, AL_SOURCE_STATE) != AL_PLAYING) return 7;
        if (VSS_GetMusicState(m) != VSS_MUSIC_PAUSED) return 8;  // the state stays 2 after a resume
        // Paused again so that play takes the resume path of a paused player, still on the first
        // thread.
        VSS_PauseMusic(m);
        if (VSS_PlayMusic(m) != 0 || m->thread != first || VSS_GetMusicState(m) != VSS_MUSIC_PLAYING)
            return 9;
        if (source_int(m, AL_SOURCE_STATE) != AL_PLAYING) return 10;
        VSS_FreeMusic(m);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    auto lines = music_lines(r);
    // Only one player ever started, across the second play and the resume.
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "[vss][mus][F:L:f()] [_VSS_MusicPlayer] start playing..."), 1);
}

// Without loop the whole stream is heard, a stream shorter than four buffers too; the state
// becomes finished once the queue has drained. Playing a finished handle starts a new player.
TEST_F(MusicTest, StreamsPlayToTheirLastSample) {
    struct Case {
        const char* file;
        double seconds;
        int buffers;
        std::vector<int> heard;
        int windows;  // whole 50 ms windows of the last second heard
    };
    // short.ogg is 81920 bytes, so its prefill stops at 3 buffers; two.ogg is 352800 bytes, so it
    // fills all 4. short.ogg's 0.464 s holds 9 whole 50 ms windows, and 8 are required. two.ogg's
    // last second holds 20, and 19 are required.
    const Case cases[] = {{"short.ogg", 20480 / 44100.0, 3, {0}, 8}, {"two.ogg", 2.0, 4, {0, 1}, 19}};
    for (const Case& c : cases) {
        auto r = run_child([&] {
            start_sound(true);
            VSS_Music_p m = VSS_NewMusic(0, path(c.file).c_str(), 0);
            if (!m || VSS_PlayMusic(m) != 0) return 1;
            auto begin = std::chrono::steady_clock::now();
            if (!wait_for([&] { return VSS_GetMusicState(m) == VSS_MUSIC_FINISHED; }, 30000)) return 2;
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
            // Finishing earlier than the stream's length, less 0.1 s of slack, would mean the tail
            // was never queued.
            if (took.count() < c.seconds - 0.1) return 3;  // played out, not cut at the refill
            if (source_int(m, AL_BUFFERS_QUEUED) != 0) return 4;
            if (VSS_PlayMusic(m) != 0) return 5;  // joins the finished player, starts another
            if (!wait_for([&] { return VSS_GetMusicState(m) == VSS_MUSIC_FINISHED; }, 30000)) return 6;
            VSS_FreeMusic(m);
            if (alGetError() != AL_NO_ERROR) return 7;
            VSS_Done();
            return 0;
        });
        EXPECT_EQ(r.exit_code, 0) << c.file;
        auto runs = heard(r, 2);
        EXPECT_EQ(vxsound::seconds_only(runs), c.heard) << c.file;
        if (!runs.empty()) {
            EXPECT_GE(runs.back().second, c.windows) << c.file;
        }
        auto lines = music_lines(r);
        // Two starts: one for the first play and one for the play after finishing.
        EXPECT_EQ(
            std::count(lines.begin(), lines.end(), "[vss][mus][F:L:f()] [_VSS_MusicPlayer] start playing..."),
            2);
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "[vss][mus][F:L:f()] [_VSS_MusicPlayer] prefilled buffers: " +
                                std::to_string(c.buffers)),
                  lines.end());
    }
}

TEST_F(MusicTest, LoopStartsAgainAtTheBeginning) {
    auto r = run_child([] {
        start_sound(true);
        VSS_Music_p m = VSS_NewMusic(0, path("loop.ogg").c_str(), 0);
        if (!m || VSS_SetMusicLoop(m, 1) != 0 || VSS_GetMusicLoop(m) != 1 || VSS_PlayMusic(m) != 0) return 1;
        // Seconds 0 and 1 of loop.ogg last 1.0 s and 0.2 s. In 2.8 s that is 0, 1, 0, 1, then 0
        // again from 2.4 s, the five runs checked below.
        SYS_Sleep(2800);
        if (VSS_GetMusicState(m) != VSS_MUSIC_PLAYING) return 2;
        VSS_StopMusic(m);
        VSS_FreeMusic(m);
        VSS_Done();
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    auto seconds = vxsound::seconds_only(heard(r, 2));
    ASSERT_GE(seconds.size(), 5u) << ::testing::PrintToString(seconds);
    EXPECT_EQ(std::vector<int>(seconds.begin(), seconds.begin() + 5), (std::vector<int>{0, 1, 0, 1, 0}));
}

// Play 1.5 s, seek to 6 s, play on: the file holds seconds 0 and 1, then 6 and 7. What the
// four queued buffers held when the seek came (up to 0.74 s, into second 2) is heard first.
TEST_F(MusicTest, SeekDuringPlaybackIsHeardAfterTheQueuedBuffers) {
    auto r = run_child([] {
        start_sound(true);
        VSS_Music_p m = VSS_NewMusic(0, path("twelve.ogg").c_str(), 0);
        if (!m || VSS_PlayMusic(m) != 0) return 1;
        SYS_Sleep(1500);
        if (VSS_SeekMusicTime(m, 6000) != 0) return 2;
        SYS_Sleep(2000);
        VSS_StopMusic(m);
        VSS_FreeMusic(m);
        VSS_Done();
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    auto runs = heard(r, 12);
    auto seconds = vxsound::seconds_only(runs);
    // At 1.5 s four buffers of 32768 bytes hold about 0.74 s more, up to about 2.24 s. Whether
    // that sliver of second 2 is reported depends on timing, so it is dropped when present.
    if (seconds.size() == 5 && seconds[2] == 2) seconds.erase(seconds.begin() + 2);
    EXPECT_EQ(seconds, (std::vector<int>{0, 1, 6, 7})) << ::testing::PrintToString(runs);
}

TEST_F(MusicTest, VolumeIsAGainBetweenZeroAndOne) {
    auto r = run_child([] {
        start_sound(false);
        VSS_Music_p m = VSS_NewMusic(0, path("two.ogg").c_str(), 0);
        if (!m) return 1;
        struct Case {
            float gain;
            int32_t result;
            float after;
        };
        // Gains outside 0 to 1, and NaN, are refused and leave the gain at 0.5. Both bounds are
        // accepted.
        const Case cases[] = {{0.5f, 0, 0.5f}, {1.5f, -1, 0.5f}, {-0.1f, -1, 0.5f},
                              {NAN, -1, 0.5f}, {0.0f, 0, 0.0f},  {1.0f, 0, 1.0f}};
        for (const Case& c : cases) {
            int index = static_cast<int>(&c - cases);
            int32_t result = VSS_SetMusicVolume(m, c.gain);
            int32_t code = SYS_GetError();
            // A refusal sets ERR_INVALID_ARGUMENT; a successful set must leave the error at 0.
            if (result != c.result || code != (c.result ? ERR_INVALID_ARGUMENT : 0)) return 10 + index;
            if (VSS_GetMusicVolume(m) != c.after) return 20 + index;
        }
        VSS_FreeMusic(m);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(MusicTest, NewMusicFailuresReleaseEverything) {
    struct Case {
        int32_t kind;
        std::string name;
        int32_t from_memory;
        int32_t code;
        std::string line;  // "" for none
    };
    const Case cases[] = {
        {0, path("two.ogg"), 1, ERR_NOT_IMPLEMENTED,
         "[vss][mus][F:L:f()]  ! Sorry, loading from memory not implemented."},
        {1, path("two.ogg"), 0, ERR_INVALID_ARGUMENT, ""},
        {0, "missing.ogg", 0, ERR_NO_FILE,
         "[vss][mus][F:L:f()]  ! error when tried to loading vorbis file: missing.ogg -> 1"},
        {0, path("text.ogg"), 0, ERR_NO_FILE,
         "[vss][mus][F:L:f()]  ! error when tried to loading vorbis file: " + path("text.ogg") + " -> 1"},
        {0, path("three.ogg"), 0, ERR_INVALID_ARGUMENT,
         "[vss][mus][F:L:f()] [VSS_NewMusic] too many channels (3)..."},
    };
    for (const Case& c : cases) {
        auto r = run_child([&] {
            start_sound(false);
            // The live count is taken after the framework starts, so any block a failed open keeps
            // shows up as a difference.
            int32_t live = sys_mem_live_count();
            if (VSS_NewMusic(c.kind, c.name.c_str(), c.from_memory) != nullptr) return 1;
            if (SYS_GetError() != c.code) return 2;
            return sys_mem_live_count() == live ? 0 : 3;
        });
        EXPECT_EQ(r.exit_code, 0) << c.name;
        EXPECT_EQ(music_lines(r),
                  c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
            << c.name;
    }
}

TEST_F(MusicTest, NullHandleIsAnInvalidArgument) {
    auto r = run_child([] {
        start_sound(false);
        // Every call must refuse a null handle with -1 and ERR_INVALID_ARGUMENT. The volume getter
        // is cast so that its float -1 compares to the same value.
        const std::function<int64_t()> calls[] = {
            [] { return VSS_FreeMusic(nullptr); },
            [] { return VSS_PlayMusic(nullptr); },
            [] { return VSS_StopMusic(nullptr); },
            [] { return VSS_PauseMusic(nullptr); },
            [] { return VSS_GetMusicPos(nullptr); },
            [] { return VSS_GetMusicTime(nullptr); },
            [] { return VSS_SeekMusic(nullptr, 0); },
            [] { return VSS_SeekMusicTime(nullptr, 0); },
            [] { return VSS_GetMusicState(nullptr); },
            [] { return VSS_SetMusicLoop(nullptr, 1); },
            [] { return VSS_GetMusicLoop(nullptr); },
            [] { return VSS_SetMusicVolume(nullptr, 0.5f); },
            [] { return static_cast<int64_t>(VSS_GetMusicVolume(nullptr)); },
        };
        for (const auto& call : calls) {
            // The exit code 10 + index names the call that failed.
            if (call() != -1 || SYS_GetError() != ERR_INVALID_ARGUMENT)
                return 10 + static_cast<int>(&call - calls);
        }
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
}

// Without a sound device the show goes on silently: every call returns as usual.
TEST_F(MusicTest, WithoutADeviceTheCallsAreHarmless) {
    auto r = run_child([] {
        // An unknown driver leaves OpenAL without a device, yet VSS_Init must still succeed.
        setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
        vxsound::start_framework();
        SYS_ThreadInit();
        if (VSS_Init(0x203) != 0) return 1;
        VSS_Music_p m = VSS_NewMusic(0, path("two.ogg").c_str(), 0);
        if (!m || VSS_PlayMusic(m) != 0) return 2;
        SYS_Sleep(100);
        if (VSS_SeekMusicTime(m, 1000) != 0 || VSS_PauseMusic(m) != 0 || VSS_SetMusicVolume(m, 0.5f) != 0) return 3;
        if (VSS_StopMusic(m) != 0 || VSS_FreeMusic(m) != 0) return 4;
        // The exit code is VSS_Done's result, so shutting down without a device must return 0 as
        // well.
        return VSS_Done();
    });
    EXPECT_EQ(r.exit_code, 0);
}

// Every cycle gives back its buffers, its thread and its tracked blocks.
TEST_F(MusicTest, ManyCyclesLeakNothing) {
    auto r = run_child(
        [] {
            start_sound(false);
            int32_t live = sys_mem_live_count();
            // Every 20th cycle sleeps so its player has prefilled before the stop. The others stop
            // a player that may not have run yet.
            for (int i = 0; i < 200; ++i) {
                VSS_Music_p m = VSS_NewMusic(0, path("twelve.ogg").c_str(), 0);
                if (!m || VSS_PlayMusic(m) != 0) return 1;
                if (i % 20 == 0) SYS_Sleep(60);  // now and then a player that has prefilled
                VSS_StopMusic(m);
                // The names are copied before the free, because the handle cannot be read
                // afterwards.
                ALuint buffers[4], source = m->source;
                std::copy(m->buffers, m->buffers + 4, buffers);
                if (VSS_FreeMusic(m) != 0) return 2;
                for (ALuint b : buffers)
                    if (alIsBuffer(b)) return 3;
                if (alIsSource(source)) return 4;
            }
            if (alGetError() != AL_NO_ERROR) return 5;
            if (sys_mem_live_count() != live) return 6;
            SYS_ThreadDone();
            return 0;
        },
        120);
    EXPECT_EQ(r.exit_code, 0);
    // SYS_ThreadDone would log this for a thread never joined, so every cycle's player thread must
    // have been joined.
    EXPECT_EQ(r.file("debug.log").find("Unterminated thread"), std::string::npos);
}

}  // namespace
