#include "demo/modules/random.h"

namespace {

constexpr int kSize = 624;
constexpr int kShift = 397;

// Plain zero-initialised state: no static constructor; the seeding happens at the first draw.
struct Twister {
    uint32_t state[kSize];
    int index;
    bool seeded;
};
Twister twister;

void seed(uint32_t value) {
    twister.state[0] = value;
    for (int i = 1; i < kSize; ++i) {
        uint32_t prev = twister.state[i - 1];
        twister.state[i] = 1812433253u * (prev ^ (prev >> 30)) + static_cast<uint32_t>(i);
    }
    twister.index = kSize;
    twister.seeded = true;
}

void regenerate() {
    for (int i = 0; i < kSize; ++i) {
        uint32_t y = (twister.state[i] & 0x80000000u) | (twister.state[(i + 1) % kSize] & 0x7FFFFFFFu);
        uint32_t next = twister.state[(i + kShift) % kSize] ^ (y >> 1);
        if (y & 1u) next ^= 0x9908B0DFu;
        twister.state[i] = next;
    }
    twister.index = 0;
}

}  // namespace

uint32_t random_next() {
    if (!twister.seeded) seed(0);
    if (twister.index >= kSize) regenerate();
    uint32_t y = twister.state[twister.index++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

int32_t random_below(int32_t n) {
    uint64_t r = random_next();
    if (n < 1) return 0;
    return static_cast<int32_t>((r * static_cast<uint64_t>(n)) >> 32);
}

double random_fraction() { return random_next() * (1.0 / 4294967296.0); }
