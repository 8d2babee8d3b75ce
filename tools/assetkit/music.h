// The show's music: a small synthesiser that plays on the show's own grid of patterns and rows
// (accents on the rows that flash, sections changing with the scenes), and an Ogg Vorbis encoder.
#pragma once

#include <string>
#include <vector>

namespace assetkit {

constexpr int kMusicRate = 44100;

// Interleaved stereo samples in -1..1, 178.5 s long (the show ends at 175 s).
std::vector<float> render_music();

// Encodes interleaved stereo with libvorbisenc at the quality (about 0.3) and writes it whole
// (write_file); false with the reason in why (when given) on failure.
bool encode_ogg(const std::string& path, const std::vector<float>& stereo, int rate, float quality,
                std::string* why = nullptr);

// Whether the show fires a flash on this row (the accents the music follows).
bool flash_row(int pattern, int row);

}  // namespace assetkit
