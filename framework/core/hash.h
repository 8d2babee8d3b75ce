// Keyed hashing for the in-memory tables that names or keys from outside input fill (a mounted
// folder's names, anything keyed by a file's content): SipHash under a key drawn once per process,
// so that whoever supplies the input cannot choose values that land in one run of slots.
#pragma once
#include <cstddef>
#include <cstdint>

// SipHash-1-3, under the process's key, of the eight little-endian bytes of word followed by the
// length bytes.
uint64_t sys_hash(uint64_t word, const void* bytes, size_t length);

// The process's key, drawn by sys_hash_draw_key on first use and kept for the life of the
// process (a forked child keeps its parent's, so the tables it inherits still work).
const uint64_t* sys_hash_key();

// Draws a fresh key into key[0..1]: from getrandom(2), else /dev/urandom, else from the clocks,
// the process id and where the system placed the stack and the program; returns which. Never
// blocks.
enum : int32_t { SYS_HASH_KEY_GETRANDOM = 0, SYS_HASH_KEY_URANDOM = 1, SYS_HASH_KEY_CIRCUMSTANCES = 2 };
int32_t sys_hash_draw_key(uint64_t key[2]);

// SipHash with compress_rounds rounds a block and finish_rounds at the end, under key, of the
// length bytes.
uint64_t sys_siphash(int compress_rounds, int finish_rounds, const uint64_t key[2], const void* bytes,
                     size_t length);
