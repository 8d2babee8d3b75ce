/*
 * Regenerates the generator's 624-word block in place: each word becomes the word 397 places
 * ahead, xored with its own top bit joined to the next word's low 31 bits shifted right once, and
 * with a fixed constant when that next word is odd.
 */
#include "demo/modules/random.h"

random_state_t random_state;

namespace {

constexpr int kShift = 397;

uint32_t twist(uint32_t upper, uint32_t lower, uint32_t far) {
    uint32_t y = (upper & 0x80000000u) | (lower & 0x7FFFFFFFu);
    return far ^ (y >> 1) ^ ((y & 1u) ? 0x9908B0DFu : 0u);
}

void seed(uint32_t value) {
    uint32_t* s = random_state.words;
    s[0] = value;
    for (int i = 1; i < RANDOM_STATE_WORDS; ++i)
        s[i] = 1812433253u * (s[i - 1] ^ (s[i - 1] >> 30)) + uint32_t(i);
    random_state.seeded = true;
}

}  // namespace

// The block in three runs, so that no index needs a remainder.
void random_refill() {
    if (!random_state.seeded) seed(0);
    uint32_t* s = random_state.words;
    constexpr int n = RANDOM_STATE_WORDS;
    int i = 0;
    for (; i < n - kShift; ++i) s[i] = twist(s[i], s[i + 1], s[i + kShift]);
    // Here i + kShift passes the end, so the far word comes from the front, already regenerated in
    // this pass.
    for (; i < n - 1; ++i) s[i] = twist(s[i], s[i + 1], s[i + kShift - n]);
    s[n - 1] = twist(s[n - 1], s[0], s[kShift - 1]);
    random_state.remaining = n;
}
