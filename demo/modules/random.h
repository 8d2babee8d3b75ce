// The process-wide random generator shared by the demo modules, the show and the engine:
// MT19937 seeded once with 0 at its first use and never reseeded, so every run draws the same
// sequence. Every draw takes exactly one 32-bit output, in program order. Main thread only.
#pragma once
#include <cstdint>

// The next 32-bit output.
uint32_t random_next();
// An integer in [0, n) for n >= 1: (r x n) div 2^32 of the next output r; 0 for n < 1.
int32_t random_below(int32_t n);
// A fraction in [0, 1): r x 2^-32.
double random_fraction();
