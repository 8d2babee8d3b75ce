/*
 * Renders the show's soundtrack as interleaved stereo and encodes it as Ogg Vorbis. render_music
 * walks the timeline pattern by pattern and row by row. For each row it asks section_of, chord_of
 * and flash_row what plays there, and adds drum hits and Voice notes into a Mix of dry and
 * echo-send buffers. Only after every note is in does it run the echo over the send buffer, then
 * soft-clip and fade into the result. Drum noise is seeded from the row, so each render gives the
 * same samples, and encode_ogg builds the whole stream in memory before handing it to write_file
 * in one call.
 */
#include "tools/assetkit/music.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "tools/assetkit/output.h"

namespace assetkit {

namespace {

constexpr double kPi = std::numbers::pi;
// One row is 5100 / 64 = 79.6875 ms, so a 64-row pattern lasts 5100 ms.
constexpr double kRowMs = 5100.0 / 64.0;
// The end of pattern 34 (173400 ms) plus one more 5100 ms pattern; after the fade that stretch is
// silent.
constexpr double kEndMs = 178500.0;
// The fade spans the second half of pattern 34: from row 32 at 168300 + 32 × 79.6875 = 170850 ms
// to 173400 ms.
constexpr double kFadeStartMs = 170850.0, kFadeEndMs = 173400.0;

enum class Section { Intro, Rise, Blur, Groove, Rush, Title, Field, Morph, Robot, Credits, Finale, Outro };

Section section_of(int pattern, int row) {
    if (pattern < 2) return Section::Intro;
    if (pattern == 2) return row > 47 ? Section::Rise : Section::Intro;
    if (pattern < 5) return Section::Blur;
    if (pattern == 5) return Section::Rise;
    if (pattern < 10) return Section::Groove;
    if (pattern == 10) return row < 32 ? Section::Rush : Section::Title;
    if (pattern < 14) return Section::Field;
    if (pattern < 20) return Section::Morph;
    if (pattern < 22) return Section::Robot;
    if (pattern < 26) return Section::Credits;
    if (pattern < 34) return Section::Finale;
    return Section::Outro;
}

struct Chord {
    int bass;
    int notes[3];
};
constexpr Chord kAm{45, {57, 60, 64}}, kF{41, {57, 60, 65}}, kC{48, {55, 60, 64}}, kG{43, {55, 59, 62}},
    kDm{38, {57, 62, 65}}, kEm{40, {55, 59, 64}};

// i moves two chords per pattern and one more at row 32; e.g. pattern 3, row 40 gives (6 + 1) % 4
// = 3, the fourth chord. Unlisted sections use progression_a.
Chord chord_of(Section s, int pattern, int row) {
    static const Chord progression_a[4] = {kAm, kF, kC, kG};
    static const Chord progression_b[4] = {kDm, kAm, kF, kG};
    static const Chord progression_m[4] = {kAm, kEm, kF, kC};
    static const Chord progression_r[4] = {kAm, kAm, kF, kF};
    static const Chord progression_c[4] = {kF, kG, kAm, kAm};
    int i = (pattern * 2 + row / 32) % 4;
    switch (s) {
        case Section::Field:
            return progression_b[i];
        case Section::Morph:
            return progression_m[i];
        case Section::Robot:
            return progression_r[i];
        case Section::Credits:
            return progression_c[i];
        default:
            return progression_a[i];
    }
}

// Mixes the row's index, pattern × 64 + row, by multiplies and xor-shifts; the same row always
// gives the same value.
uint32_t hash_row(int pattern, int row) {
    uint32_t x = static_cast<uint32_t>(pattern * 64 + row) * 0x9E3779B1u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    return x ^ (x >> 12);
}

// A4 is MIDI 69 at 440 Hz, twelve notes an octave; e.g. note 57 gives 220 Hz.
double freq(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Deterministic noise for the drums.
struct Noise {
    uint32_t state;
    float next() {
        // Linear congruential step; the state read as a signed 32-bit value and divided by 2^31
        // lies in −1..1.
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int32_t>(state)) / 2147483648.0f;
    }
};

struct Mix {
    std::vector<float> dry, send;  // interleaved stereo; send feeds the echo
    void add(size_t frame, float l, float r, float echo) {
        // Frames past the end are dropped, so a note that starts near the end is cut short.
        if (frame * 2 + 1 >= dry.size()) return;
        dry[frame * 2] += l;
        dry[frame * 2 + 1] += r;
        send[frame * 2] += l * echo;
        send[frame * 2 + 1] += r * echo;
    }
};

// Truncates; e.g. one row, 79.6875 ms, is 3514 frames at 44100 Hz.
size_t frame_at(double ms) { return static_cast<size_t>(ms * kMusicRate / 1000.0); }

// 0.3 s of sine falling from 155 Hz toward 45 Hz; the phase is accumulated so the sweep stays
// continuous, and echo 0 keeps the kick dry.
void kick(Mix& m, size_t at, float vel) {
    double phase = 0;
    size_t n = kMusicRate * 3 / 10;
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / kMusicRate;
        phase += 2 * kPi * (45 + 110 * std::exp(-t * 28)) / kMusicRate;
        float v = static_cast<float>(std::sin(phase) * std::exp(-t * 9)) * vel;
        m.add(at + i, v, v, 0);
    }
}

void snare(Mix& m, size_t at, float vel, uint32_t seed) {
    Noise nz{seed};
    float lp = 0;
    size_t n = kMusicRate / 5;
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / kMusicRate;
        float w = nz.next();
        lp += 0.35f * (w - lp);
        float v =
            static_cast<float>((lp * 0.9 + std::sin(2 * kPi * 185 * t) * 0.5) * std::exp(-t * 22)) * vel;
        m.add(at + i, v * 0.9f, v, 0.15f);
    }
}

void hat(Mix& m, size_t at, float vel, float pan, uint32_t seed) {
    Noise nz{seed};
    float lp = 0;
    size_t n = kMusicRate / 20;
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / kMusicRate;
        float w = nz.next();
        lp += 0.5f * (w - lp);
        float v = (w - lp) * static_cast<float>(std::exp(-t * 70)) * vel;
        m.add(at + i, v * (1 - pan), v * (1 + pan), 0.1f);
    }
}

// The right channel takes a second noise draw against the same low-pass, so the two sides differ
// while sharing the 1.5 s decay.
void crash(Mix& m, size_t at, float vel, uint32_t seed) {
    Noise nz{seed};
    float lp = 0;
    size_t n = kMusicRate * 3 / 2;
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / kMusicRate;
        float w = nz.next();
        lp += 0.3f * (w - lp);
        float v = (w - lp) * static_cast<float>(std::exp(-t * 3.2)) * vel;
        float w2 = nz.next();
        m.add(at + i, v, (w2 - lp) * static_cast<float>(std::exp(-t * 3.2)) * vel, 0.2f);
    }
}

// A band-limited-enough saw or pulse voice through a one-pole low-pass, with attack and decay.
struct Voice {
    // render_music's braced lists fill these in declaration order: midi, seconds, vel, attack,
    // release, decay, cutoff, pan, echo, detune, pulse.
    int midi;
    double seconds;
    float vel;
    float attack = 0.005f, release = 0.05f, decay = 0.0f;  // decay: exponential rate while held, 0 for none
    float cutoff = 0.2f;                                   // one-pole coefficient
    float pan = 0;
    float echo = 0;
    int detune = 1;  // oscillators per voice, spread a few cents
    bool pulse = false;
};

void play(Mix& m, size_t at, const Voice& v) {
    // Held time plus release; e.g. 0.5 s held with a 0.05 s release is 24255 frames at 44100 Hz.
    size_t n = static_cast<size_t>((v.seconds + v.release) * kMusicRate);
    double f = freq(v.midi);
    // Phases count cycles from 0 to 1 and start staggered; spread puts the second oscillator about
    // 8 cents up and the third about 7 cents down.
    double phase[3] = {0, 0.33, 0.66};
    const double spread[3] = {1.0, 1.0045, 0.9957};
    float lp = 0;
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / kMusicRate;
        float s = 0;
        for (int k = 0; k < v.detune; ++k) {
            phase[k] += f * spread[k] / kMusicRate;
            phase[k] -= std::floor(phase[k]);
            s += v.pulse ? (phase[k] < 0.5 ? 1.0f : -1.0f) : static_cast<float>(2 * phase[k] - 1);
        }
        s /= static_cast<float>(v.detune);
        lp += v.cutoff * (s - lp);
        // Linear attack, an optional exponential fall while held, then a linear ramp to 0 over
        // release once seconds have passed; e.g. a pad with attack 0.6 reaches full level at 0.6
        // s.
        double env = std::min(1.0, t / v.attack);
        if (v.decay > 0) env *= std::exp(-t * v.decay);
        if (t > v.seconds) env *= std::max(0.0, 1.0 - (t - v.seconds) / v.release);
        float out = lp * static_cast<float>(env) * v.vel;
        m.add(at + i, out * (1 - v.pan), out * (1 + v.pan), v.echo);
    }
}

}  // namespace

// E.g. patterns 6–9 flash on rows 3, 7, 11 …, where (r + 1) % 4 == 0; pattern 5 flashes on every
// row and pattern 34 on rows 0–32.
bool flash_row(int p, int r) {
    if (p == 2 && r > 47) return true;
    if ((p == 3 || p == 4) && (r + 1) % 16 == 0) return true;
    if (p == 5) return true;
    if (p == 10) return r < 32 || (r + 1) % 4 == 0;
    if (p >= 6 && p <= 9 && (r + 1) % 4 == 0) return true;
    if (p >= 11 && p <= 13 && (r + 1) % 4 == 0) return true;
    if (p == 19 && r >= 48 && r % 4 == 0) return true;
    if ((p == 17 || p == 18 || p == 19 || p == 23 || p == 24) && (r == 0 || r == 32)) return true;
    if (p == 22 && r == 0) return true;
    if (p == 25 && (r == 0 || r == 16 || r >= 32)) return true;
    if (p >= 26 && p <= 33 && (r + 1) % 4 == 0) return true;
    if (p == 34 && r < 33) return true;
    return false;
}

std::vector<float> render_music() {
    Mix m;
    size_t frames = frame_at(kEndMs);
    m.dry.assign(frames * 2, 0.0f);
    m.send.assign(frames * 2, 0.0f);
    const double row_s = kRowMs / 1000.0;

    for (int p = 0; p < 36; ++p) {
        // Pattern 5 has 16 rows and pattern 25 has 48, and each pattern starts where the last one
        // ends: pattern 6 at 25500 + 1275 = 26775 ms, pattern 26 at 26775 + 19 × 5100 + 3825 =
        // 127500 ms.
        int rows = p == 5 ? 16 : p == 25 ? 48 : 64;
        double start = p < 6    ? p * 5100.0
                       : p < 26 ? 26775.0 + (p - 6) * 5100.0
                                : 127500.0 + (p - 26) * 5100.0;
        for (int r = 0; r < rows; ++r) {
            double ms = start + r * kRowMs;
            // Pattern 35 starts at 173400 ms, the fade's end, so it adds nothing.
            if (ms >= kFadeEndMs) break;
            size_t at = frame_at(ms);
            Section s = section_of(p, r);
            Chord c = chord_of(s, p, r);
            bool flash = flash_row(p, r);
            uint32_t seed = static_cast<uint32_t>(p * 64 + r) * 2654435761u;

            // Pads: one chord per half pattern.
            if (r % 32 == 0 && s != Section::Rush) {
                float vel = s == Section::Intro   ? 0.12f
                            : s == Section::Title ? 0.1f
                            : s == Section::Robot ? 0.07f
                                                  : 0.09f;
                // A pad lasts to the end of its half-pattern or of the pattern; in the 16-row
                // pattern 5 that is 1.275 s.
                double len = std::min(32, rows - r) * row_s;
                for (int k = 0; k < 3; ++k)
                    play(m, at, {c.notes[k], len, vel, 0.6f, 0.8f, 0.0f, 0.04f, (k - 1) * 0.5f, 0.25f, 3});
            }
            // Bass.
            bool groove =
                s == Section::Groove || s == Section::Field || s == Section::Finale || s == Section::Rush;
            // Every fourth groove bass note jumps an octave: (r / 2) % 4 == 3 on rows 6, 14, 22 …,
            // so an Am bass of 45 becomes 57 there.
            if (groove && r % 2 == 0) {
                int note = c.bass + ((r / 2) % 4 == 3 ? 12 : 0);
                play(m, at, {note, row_s * 1.6, 0.16f, 0.003f, 0.03f, 3.0f, 0.08f, 0, 0, 1});
            } else if ((s == Section::Robot || s == Section::Credits || s == Section::Morph) && r % 8 == 0) {
                play(m, at, {c.bass, row_s * 6, 0.2f, 0.01f, 0.2f, 0.8f, 0.05f, 0, 0, 1});
            } else if (s == Section::Blur && r % 4 == 0) {
                play(m, at, {c.bass, row_s * 3, 0.15f, 0.004f, 0.05f, 1.5f, 0.07f, 0, 0, 1});
            } else if (s == Section::Intro && p == 2 && r % 8 == 0) {
                play(m, at, {c.bass, row_s * 6, 0.14f, 0.01f, 0.2f, 0.8f, 0.05f, 0, 0, 1});
            }
            // Arpeggio.
            if (s != Section::Title && s != Section::Robot && r % 2 == 0) {
                int step = r / 2;
                // Steps 0–2 climb the chord tones and steps 3–5 repeat them an octave up; e.g. row
                // 8 is step 4, giving notes[1] + 12.
                int note = c.notes[step % 3] + 12 * ((step / 3) % 2);
                float vel = s == Section::Intro ? 0.1f : 0.07f;
                float pan = (step % 2) ? 0.4f : -0.4f;
                play(m, at, {note, row_s * 1.2, vel, 0.004f, 0.06f, 6.0f, 0.25f, pan, 0.45f, 1, true});
            }
            // Robot blips.
            if (s == Section::Robot && (hash_row(p, r) % 5) == 0) {
                // Rows whose hash is a multiple of five get a blip two octaves above a chord tone
                // chosen by a second hash.
                play(m, at,
                     {c.notes[hash_row(p, r + 7) % 3] + 24, row_s * 0.5, 0.05f, 0.002f, 0.02f, 12.0f, 0.5f,
                      0.6f * ((r % 2) ? 1 : -1), 0.6f, 1, true});
            }
            // Lead in the finale.
            if (s == Section::Finale && r % 4 == 0) {
                static const int phrase[16] = {76, 74, 72, 69, 72, 74, 76, 79,
                                               81, 79, 76, 74, 76, 72, 74, 69};
                // The index works out to r / 4, so each Finale pattern plays the sixteen notes in
                // order, one every four rows.
                int note = phrase[(r / 4 + (p % 2) * 16) % 16];
                play(m, at, {note, row_s * 3.5, 0.07f, 0.01f, 0.15f, 1.2f, 0.18f, 0.1f, 0.5f, 2, true});
            }
            // Drums.
            bool beat = groove || s == Section::Credits || s == Section::Outro;
            if (beat || s == Section::Rise || s == Section::Blur) {
                if (r % 2 == 1) hat(m, at, 0.12f, (r % 4 == 1) ? -0.3f : 0.3f, seed);
            }
            if (groove) {
                // Counting rows from 0, kicks land on rows 3, 11, 19 … and 15, 31, 47, 63, and
                // snares on rows 7, 23, 39, 55.
                if ((r + 1) % 8 == 4) kick(m, at, 0.8f);
                if ((r + 1) % 16 == 8) snare(m, at, 0.5f, seed ^ 0x55);
                if ((r + 1) % 16 == 0) kick(m, at, 0.75f);
            } else if (s == Section::Blur && r % 8 == 0) {
                kick(m, at, 0.6f);
            } else if (s == Section::Credits && r % 16 == 0) {
                kick(m, at, 0.6f);
            }
            if (flash) {
                if (s == Section::Rise || s == Section::Rush || s == Section::Outro || (p == 25 && r > 32)) {
                    // Rise snares grow through each 16 rows, from 0.25 to 0.55, while other
                    // sections use 0.4; pattern 25 past row 32 is Credits and gets a snare roll
                    // here.
                    float build = s == Section::Rise ? 0.25f + 0.02f * (r % 16) : 0.4f;
                    snare(m, at, std::min(0.6f, build), seed ^ 0xAA);
                    if (r % 4 == 0) kick(m, at, 0.6f);
                } else if (s == Section::Title) {
                    for (int k = 0; k < 3; ++k)
                        play(m, at,
                             {c.notes[k] + 12, row_s * 2, 0.08f, 0.003f, 0.6f, 1.5f, 0.3f, (k - 1) * 0.6f,
                              0.6f, 2});
                    kick(m, at, 0.7f);
                } else {
                    kick(m, at, 0.85f);
                    if (r % 8 == 7 || r % 32 == 0) crash(m, at, 0.12f, seed ^ 0x33);
                }
            }
        }
    }

    // Ping-pong echo of three rows, then a gentle limiter and the closing fade.
    size_t delay = frame_at(kRowMs * 3);
    // Runs in place and forward, so the sample at i − delay already holds its own echoes: each
    // repeat crosses channels at 0.45 times the last, every three rows (10542 frames).
    for (size_t i = delay; i < frames; ++i) {
        m.send[i * 2] += m.send[(i - delay) * 2 + 1] * 0.45f;
        m.send[i * 2 + 1] += m.send[(i - delay) * 2] * 0.45f;
    }
    std::vector<float> out(frames * 2);
    size_t fade0 = frame_at(kFadeStartMs), fade1 = frame_at(kFadeEndMs);
    for (size_t i = 0; i < frames; ++i) {
        float g = i < fade0    ? 1.0f
                  : i >= fade1 ? 0.0f
                               : 1.0f - static_cast<float>(i - fade0) / (fade1 - fade0);
        for (int ch = 0; ch < 2; ++ch) {
            float v = m.dry[i * 2 + ch] + m.send[i * 2 + ch] * 0.5f;
            // The send joins at half level, and tanh limits the sum so the output stays within
            // ±0.9 before the fade gain.
            out[i * 2 + ch] = std::tanh(v * 0.7f) * 0.9f * g;
        }
    }
    return out;
}

bool encode_ogg(const std::string& path, const std::vector<float>& stereo, int rate, float quality,
                std::string* why) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, 2, rate, quality) != 0) {
        vorbis_info_clear(&vi);
        if (why) *why = "the encoder refuses the rate or the quality";
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_comment_add_tag(&vc, "TITLE", "vessix");
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 0x56785831);  // fixed serial: the same input gives the same bytes
    ogg_packet header, header_comm, header_code;
    // The three headers are flushed to their own pages so that audio begins on a fresh page.
    vorbis_analysis_headerout(&vd, &vc, &header, &header_comm, &header_code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &header_comm);
    ogg_stream_packetin(&os, &header_code);
    ogg_page og;
    std::vector<unsigned char> bytes;
    auto write_page = [&](const ogg_page& pg) {
        bytes.insert(bytes.end(), pg.header, pg.header + pg.header_len);
        bytes.insert(bytes.end(), pg.body, pg.body + pg.body_len);
    };
    while (ogg_stream_flush(&os, &og) != 0) write_page(og);

    const size_t frames = stereo.size() / 2, chunk = 4096;
    size_t pos = 0;
    bool eos = false;
    while (!eos) {
        size_t n = std::min(chunk, frames - pos);
        // Writing zero frames once the input is used up tells the encoder the stream has ended, so
        // it releases its last blocks.
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (size_t i = 0; i < n; ++i) {
                buf[0][i] = stereo[(pos + i) * 2];
                buf[1][i] = stereo[(pos + i) * 2 + 1];
            }
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            pos += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op) == 1) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og) != 0) {
                    write_page(og);
                    if (ogg_page_eos(&og)) eos = true;
                }
            }
        }
        // The pass that signalled the end has drained the encoder, so the loop stops even without
        // an end-flagged page.
        if (n == 0) eos = true;
    }
    while (ogg_stream_flush(&os, &og) != 0) write_page(og);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    // The stream is built in memory and written in one call, so a failed write leaves no partial
    // file.
    return write_file(path, bytes.data(), bytes.size(), why);
}

}  // namespace assetkit
