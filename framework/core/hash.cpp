/*
 * Implements SipHash with variable round counts, and the process-wide key it runs under. siphash
 * feeds an optional leading 64-bit word, then the bytes in little-endian eight-byte blocks,
 * through SipState, and puts the total length in the top byte of the last block. sys_hash_key
 * draws the key once, on its first call: from getrandom, else /dev/urandom, else a mix of clocks
 * and addresses. sys_hash always uses the 1-3 variant under that key, while sys_siphash takes the
 * key and the round counts from the caller.
 */
#include "framework/core/hash.h"

#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// b must lie in 1..63, since 0 would shift by 64; the rounds here use only 13, 16, 17, 21 and 32.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    uint64_t v0, v1, v2, v3;

    SipState(const uint64_t key[2])
        : v0(key[0] ^ 0x736f6d6570736575ull),
          v1(key[1] ^ 0x646f72616e646f6dull),
          v2(key[0] ^ 0x6c7967656e657261ull),
          v3(key[1] ^ 0x7465646279746573ull) {}

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13) ^ v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = rotl(v1, 17) ^ v2;
        v2 = rotl(v2, 32);
    }
    void block(uint64_t m, int rounds) {
        v3 ^= m;
        for (int i = 0; i < rounds; ++i) round();
        v0 ^= m;
    }
    uint64_t finish(int rounds) {
        v2 ^= 0xff;
        for (int i = 0; i < rounds; ++i) round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

// Little-endian read of n bytes, n from 0 to 8: the bytes {1,2} give 0x0201, and n 0 gives 0
// without reading p.
uint64_t load_le64(const unsigned char* p, size_t n) {
    uint64_t m = 0;
    for (size_t i = 0; i < n; ++i) m |= static_cast<uint64_t>(p[i]) << (8 * i);
    return m;
}

// SipHash of the message [word's eight bytes, when has_word] followed by the bytes.
uint64_t siphash(int c, int d, const uint64_t key[2], bool has_word, uint64_t word, const void* bytes,
                 size_t length) {
    SipState s(key);
    if (has_word) s.block(word, c);
    static const unsigned char none = 0;
    // With no bytes the pointer may be null; a one-byte dummy keeps p + whole valid while
    // load_le64 reads nothing from it.
    const auto* p = length ? static_cast<const unsigned char*>(bytes) : &none;
    const size_t whole = length & ~size_t{7};
    for (size_t at = 0; at < whole; at += 8) s.block(load_le64(p + at, 8), c);
    // The last block carries the message length mod 256 in its top byte, counting the word's eight
    // bytes: 5 bytes after a word give 13, so 13 << 56 is ORed over the five tail bytes.
    const uint64_t total = length + (has_word ? 8 : 0);
    s.block(load_le64(p + whole, length - whole) | (total << 56), c);
    return s.finish(d);
}

bool read_all(int fd, unsigned char* into, size_t size) {
    while (size > 0) {
        ssize_t n = read(fd, into, size);
        // EINTR retries; end of file or any other error before size bytes arrive gives false.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool from_getrandom(unsigned char* into, size_t size) {
    while (size > 0) {
        // With GRND_NONBLOCK, a pool that is not ready yet fails with EAGAIN instead of waiting,
        // and the caller falls back to /dev/urandom.
        ssize_t n = getrandom(into, size, GRND_NONBLOCK);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool from_urandom(unsigned char* into, size_t size) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    bool read = read_all(fd, into, size);
    close(fd);
    return read;
}

// What differs between processes and between moments without a source of randomness, mixed
// under a fixed key: not secret, but no longer known to whoever prepares the input beforehand.
void from_circumstances(uint64_t key[2]) {
    timespec real{}, mono{}, cpu{};
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    int on_stack = 0;
    const uint64_t seen[] = {
        static_cast<uint64_t>(real.tv_sec),    static_cast<uint64_t>(real.tv_nsec),
        static_cast<uint64_t>(mono.tv_sec),    static_cast<uint64_t>(mono.tv_nsec),
        static_cast<uint64_t>(cpu.tv_nsec),    static_cast<uint64_t>(getpid()),
        reinterpret_cast<uint64_t>(&on_stack), reinterpret_cast<uint64_t>(&from_circumstances)};
    const uint64_t fixed[2] = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
    // Two hashes of the same observations under the fixed key give the two key halves; they differ
    // only in the leading word, 0 or 1.
    key[0] = siphash(2, 4, fixed, true, 0, seen, sizeof seen);
    key[1] = siphash(2, 4, fixed, true, 1, seen, sizeof seen);
}

}  // namespace

int32_t sys_hash_draw_key(uint64_t key[2]) {
    unsigned char drawn[16];
    // drawn is copied into key only when one of the two sources filled all 16 bytes; a partial
    // getrandom fill is refilled in full from /dev/urandom.
    const int32_t source = from_getrandom(drawn, sizeof drawn) ? SYS_HASH_KEY_GETRANDOM
                           : from_urandom(drawn, sizeof drawn) ? SYS_HASH_KEY_URANDOM
                                                               : SYS_HASH_KEY_CIRCUMSTANCES;
    if (source == SYS_HASH_KEY_CIRCUMSTANCES)
        from_circumstances(key);
    else
        std::memcpy(key, drawn, sizeof drawn);
    return source;
}

const uint64_t* sys_hash_key() {
    struct Key {
        uint64_t words[2];
        Key() { sys_hash_draw_key(words); }
    };
    static const Key key;  // drawn on first use, thread-safe
    return key.words;
}

uint64_t sys_hash(uint64_t word, const void* bytes, size_t length) {
    return siphash(1, 3, sys_hash_key(), true, word, bytes, length);
}

// No leading word here: the message is just the bytes.
uint64_t sys_siphash(int compress_rounds, int finish_rounds, const uint64_t key[2], const void* bytes,
                     size_t length) {
    return siphash(compress_rounds, finish_rounds, key, false, 0, bytes, length);
}
