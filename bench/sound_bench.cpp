#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstdlib>
#include <string>

#include "bench/temp.h"
#include "framework/core/thread.h"
#include "framework/core/time.h"
#include "framework/sound/VSS.h"
#include "framework/sound/VSS_Music.h"
#include "framework/sound/Vorbis.h"
#include "tests/sound/sound_fixture.h"

namespace {

// The 175-second stand-in for the show's track, made once.
const std::string& track() {
    static std::string* path = nullptr;
    if (!path) {
        path = new std::string(vxbench::temp_folder() + "/demo.ogg");
        vxsound::write_ladder(*path, 175L * 44100);
    }
    return *path;
}

// The whole track through the file layer and Vorbis_Read, in the player's 32768-byte pieces.
void BM_DecodeTrackVorbisRead(benchmark::State& state) {
    static char area[32768];
    const std::string& path = track();  // made before the timing
    for (auto _ : state) {
        Vorbis_t* v = Vorbis_Open(path.c_str());
        int64_t total = 0;
        for (int32_t got; (got = Vorbis_Read(v, area, sizeof area)) > 0;) total += got;
        benchmark::DoNotOptimize(total);
        Vorbis_Close(v);
    }
}
BENCHMARK(BM_DecodeTrackVorbisRead)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same with the library on its own stdio reader.
void BM_DecodeTrackOvRead(benchmark::State& state) {
    static char area[32768];
    const std::string& path = track();  // made before the timing
    for (auto _ : state) {
        OggVorbis_File vf;
        ov_fopen(path.c_str(), &vf);
        int64_t total = 0;
        for (long got; (got = ov_read(&vf, area, sizeof area, 0, 2, 1, nullptr)) > 0;) total += got;
        benchmark::DoNotOptimize(total);
        ov_clear(&vf);
    }
}
BENCHMARK(BM_DecodeTrackOvRead)->Iterations(1)->Unit(benchmark::kMillisecond);

// CPU time of the player thread over 10 s of playback on the null backend, as a share of
// one core ("player_cpu_percent").
void BM_PlayerThreadCpu(benchmark::State& state) {
    const std::string& path = track();
    setenv("ALSOFT_DRIVERS", "null", 1);
    SYS_ThreadInit();
    VSS_Init(0x203);
    for (auto _ : state) {
        VSS_Music_p music = VSS_NewMusic(0, path.c_str(), 0);
        VSS_PlayMusic(music);
        clockid_t clock;
        pthread_getcpuclockid(music->thread->thread, &clock);
        SYS_Sleep(10000);
        timespec used{};
        clock_gettime(clock, &used);
        state.counters["player_cpu_percent"] = (used.tv_sec + used.tv_nsec * 1e-9) / 10.0 * 100.0;
        VSS_StopMusic(music);
        VSS_FreeMusic(music);
    }
    VSS_Done();
}
BENCHMARK(BM_PlayerThreadCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
