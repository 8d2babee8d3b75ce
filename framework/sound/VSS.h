// The sound device: one OpenAL device with one current context for the whole process.
#pragma once
#include <cstdint>

// Mode word: the low byte picks the mixing rate (1 11025, 2 22050, 3 44100, 4 48000, 5 88200,
// 6 96000 Hz), the high byte the source the context is sized for (1 one mono, 2 one stereo).
int32_t VSS_Init(int32_t mode);
int32_t VSS_Done();
