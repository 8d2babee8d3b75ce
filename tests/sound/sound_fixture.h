// Test and benchmark fixtures for sound: Ogg Vorbis files made with libvorbisenc, a "tone
// ladder" whose second k sounds at its own frequency, a Goertzel detector that tells which
// second is sounding, a reader for the wave files openal-soft's wave backend writes, and the
// configuration that sends a device's output to such a file.
#pragma once
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "tests/support/child.h"

namespace vxsound {

// Logging to debug.log in the working directory and tracked memory, as a child process needs.
inline void start_framework() {
    static char prog[] = "prog", v[] = "-v";
    char* argv[] = {prog, v};
    SYS_CfgAddArgs(2, argv);
    SYS_LogSetFile(vxtest::here("debug.log").c_str());
    SYS_LogInit();
    SYS_MemInit();
}

// The lines of a log that start with the prefix, in order.
inline std::vector<std::string> log_lines(const std::string& log, const std::string& prefix) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        if (log.compare(at, prefix.size(), prefix) == 0) out.push_back(log.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

constexpr double kPi = 3.14159265358979323846;

// Second k of the ladder sounds at 300 + 50 k Hz (up to 9000 Hz for a 175-second track).
inline double ladder_frequency(int k) { return 300.0 + 50.0 * k; }

// Encodes frames of the given channels and rate; sample(channel, frame) gives -1..1.
inline bool write_ogg(const std::string& path, int channels, int rate, long frames,
                      const std::function<float(int, long)>& sample) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, 0.1f) != 0) {
        vorbis_info_clear(&vi);
        std::fclose(out);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x5EED);
    ogg_page og;
    ogg_packet op, comments, codebooks;
    auto write_page = [&] {
        std::fwrite(og.header, 1, og.header_len, out);
        std::fwrite(og.body, 1, og.body_len, out);
    };
    vorbis_analysis_headerout(&vd, &vc, &op, &comments, &codebooks);
    ogg_stream_packetin(&os, &op);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    while (ogg_stream_flush(&os, &og)) write_page();
    auto drain = [&] {
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og)) write_page();
            }
        }
    };
    for (long at = 0; at < frames;) {
        long n = std::min<long>(1024, frames - at);
        float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
        for (int c = 0; c < channels; ++c)
            for (long i = 0; i < n; ++i) buffer[c][i] = sample(c, at + i);
        vorbis_analysis_wrote(&vd, static_cast<int>(n));
        drain();
        at += n;
    }
    vorbis_analysis_wrote(&vd, 0);
    drain();
    while (ogg_stream_flush(&os, &og)) write_page();
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return std::fclose(out) == 0;
}

// The ladder: `frames` frames, every channel carrying the same tone.
inline bool write_ladder(const std::string& path, long frames, int channels = 2, int rate = 44100) {
    return write_ogg(path, channels, rate, frames, [rate](int, long frame) {
        int k = static_cast<int>(frame / rate);
        return static_cast<float>(0.4 * std::sin(2.0 * kPi * ladder_frequency(k) * frame / rate));
    });
}

// The file's bytes with the Ogg page of the given index left out: the decoder meets a hole.
inline std::string drop_page(const std::string& file, int index) {
    std::string out;
    size_t at = 0;
    for (int page = 0; at + 27 <= file.size(); ++page) {
        size_t segments = static_cast<uint8_t>(file[at + 26]);
        size_t length = 27 + segments;
        if (at + length > file.size()) break;
        for (size_t s = 0; s < segments; ++s) length += static_cast<uint8_t>(file[at + 27 + s]);
        if (page != index) out.append(file, at, length);
        at += length;
    }
    return out;
}

// Power of one frequency over n samples (Goertzel), scaled so that a pure tone of amplitude a
// filling the window gives about a * a / 2, the same as its mean square.
inline double goertzel(const int16_t* samples, int stride, long n, double frequency, int rate) {
    double coefficient = 2.0 * std::cos(2.0 * kPi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (long i = 0; i < n; ++i) {
        double s0 = samples[i * stride] / 32768.0 + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * power / (static_cast<double>(n) * n);
}

constexpr int kSilent = -1;
constexpr int kMixed = -2;

// Which ladder second sounds in the window (first channel): kSilent, kMixed or 0..seconds-1.
inline int detect_second(const int16_t* samples, int stride, long n, int rate, int seconds) {
    double energy = 0;
    for (long i = 0; i < n; ++i) {
        double x = samples[i * stride] / 32768.0;
        energy += x * x;
    }
    energy /= static_cast<double>(n);
    if (energy < 1e-4) return kSilent;
    int best = kMixed;
    double best_power = 0;
    for (int k = 0; k < seconds; ++k) {
        double p = goertzel(samples, stride, n, ladder_frequency(k), rate);
        if (p > best_power) best_power = p, best = k;
    }
    return best_power > 0.6 * energy ? best : kMixed;
}

// Runs of the same second in 50 ms windows, silence and mixed windows left out; runs shorter
// than two windows (the edges of a jump) are dropped and equal neighbours joined.
// Gives (second, number of windows).
inline std::vector<std::pair<int, int>> heard_seconds(const std::vector<int16_t>& pcm, int channels, int rate,
                                                      int seconds) {
    long window = rate / 20;
    std::vector<std::pair<int, int>> runs;
    for (long at = 0; (at + window) * channels <= static_cast<long>(pcm.size()); at += window) {
        int k = detect_second(pcm.data() + at * channels, channels, window, rate, seconds);
        if (!runs.empty() && runs.back().first == k)
            ++runs.back().second;
        else
            runs.emplace_back(k, 1);
    }
    std::vector<std::pair<int, int>> kept;
    for (auto& run : runs) {
        if (run.first < 0 || run.second < 2) continue;
        if (!kept.empty() && kept.back().first == run.first)
            kept.back().second += run.second;
        else
            kept.push_back(run);
    }
    return kept;
}

inline std::vector<int> seconds_only(const std::vector<std::pair<int, int>>& runs) {
    std::vector<int> out;
    for (auto& run : runs) out.push_back(run.first);
    return out;
}

struct Wave {
    int channels = 0;
    int rate = 0;
    std::vector<int16_t> pcm;  // interleaved
};

// Reads a 16-bit PCM wave file (plain or extensible format header), chunk by chunk.
inline bool read_wave(const std::string& bytes, Wave& wave) {
    auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                           << 8);
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    bool have_format = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t length = u32(at + 4);
        size_t body = at + 8;
        size_t end = length > bytes.size() - body ? bytes.size() : body + length;
        if (bytes.compare(at, 4, "fmt ") == 0 && length >= 16 && end - body >= 16) {
            wave.channels = static_cast<int>(u16(body + 2));
            wave.rate = static_cast<int>(u32(body + 4));
            if (u16(body + 14) != 16) return false;
            have_format = true;
        } else if (bytes.compare(at, 4, "data") == 0 && have_format) {
            wave.pcm.resize((end - body) / 2);
            for (size_t i = 0; i < wave.pcm.size(); ++i)
                wave.pcm[i] = static_cast<int16_t>(u16(body + 2 * i));
            return true;
        }
        at = end + (length & 1);
    }
    return false;
}

// Points openal-soft at a configuration in dir that writes 16-bit stereo samples to
// dir/out.wav through its wave backend (the file is complete once the device is closed).
inline std::string use_wave_backend(const std::string& dir) {
    std::string wav = dir + "/out.wav";
    std::string conf = dir + "/alsoft.conf";
    FILE* f = std::fopen(conf.c_str(), "w");
    if (f) {
        std::fprintf(f, "[general]\nsample-type=int16\nchannels=stereo\n[wave]\nfile=%s\n", wav.c_str());
        std::fclose(f);
    }
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    setenv("ALSOFT_DRIVERS", "wave", 1);
    return wav;
}

}  // namespace vxsound
