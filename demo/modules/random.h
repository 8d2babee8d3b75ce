// The process-wide random generator shared by the demo modules, the show and the engine:
// MT19937 seeded once with 0 at its first use and never reseeded, so every run draws the same
// sequence. Every draw takes exactly one 32-bit output, in program order. Main thread only.
// The draws are inline: the start-up fills ten megabytes of noise one draw per byte.
#pragma once
#include <cstdint>

constexpr int RANDOM_STATE_WORDS = 624;

// Plain zero-initialised state (no static constructor): `remaining` 0 makes the first draw seed
// the generator and regenerate the block.
struct random_state_t {
    uint32_t words[RANDOM_STATE_WORDS];
    int32_t remaining;  // outputs left in the current block, taken from the front
    bool seeded;
};
extern random_state_t random_state;

// Seeds the generator when it has not been yet, then regenerates the block of 624 words.
void random_refill();

// The next 32-bit output.
inline uint32_t random_next() {
    if (random_state.remaining == 0) random_refill();
    uint32_t y = random_state.words[RANDOM_STATE_WORDS - random_state.remaining--];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

// An integer in [0, n) for n >= 1: (r x n) div 2^32 of the next output r; 0 for n < 1.
inline int32_t random_below(int32_t n) {
    uint64_t r = random_next();
    if (n < 1) return 0;
    return static_cast<int32_t>((r * static_cast<uint64_t>(n)) >> 32);
}

// A fraction in [0, 1): r x 2^-32.
inline double random_fraction() { return random_next() * (1.0 / 4294967296.0); }
