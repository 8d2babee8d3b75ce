// The keyed hash: SipHash against its published vectors, the process's hash as SipHash-1-3 of the
// word and the bytes under the process's key, and a key that differs from process to process on
// every way it can be drawn: from getrandom(2), from /dev/urandom when the system has no
// getrandom, and from the clocks and the process when neither can be read.
#include "framework/core/hash.h"

#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/child.h"

namespace {

const uint64_t kVectorKey[2] = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};

// SipHash of the bytes 0, 1, ... length - 1 under the key 0, 1, ... 15.
TEST(Hash, SipHashGivesThePublishedVectors) {
    struct Vector {
        int c, d;
        size_t length;
        uint64_t hash;
    };
    const Vector vectors[] = {
        {2, 4, 0, 0x726fdb47dd0e0e31ull},  {2, 4, 1, 0x74f839c593dc67fdull},
        {2, 4, 7, 0xab0200f58b01d137ull},  {2, 4, 8, 0x93f5f5799a932462ull},
        {2, 4, 15, 0xa129ca6149be45e5ull}, {2, 4, 63, 0x958a324ceb064572ull},
        {1, 3, 0, 0xabac0158050fc4dcull},  {1, 3, 1, 0xc9f49bf37d57ca93ull},
        {1, 3, 7, 0xd3927d989bb11140ull},  {1, 3, 8, 0x369095118d299a8eull},
        {1, 3, 15, 0xd320d86d2a519956ull},
    };
    unsigned char bytes[64];
    for (int i = 0; i < 64; ++i) bytes[i] = static_cast<unsigned char>(i);
    for (const Vector& v : vectors)
        EXPECT_EQ(sys_siphash(v.c, v.d, kVectorKey, bytes, v.length), v.hash)
            << "SipHash-" << v.c << "-" << v.d << " of " << v.length << " bytes";
}

TEST(Hash, TheProcessHashIsSipHash13OfTheWordAndTheBytesUnderTheProcessKey) {
    const std::string text = "textures/a.tga and some more";
    for (size_t length : {size_t{0}, size_t{3}, size_t{8}, text.size()}) {
        const uint64_t word = 0x1122334455667788ull ^ length;
        std::string message(8, '\0');
        for (int i = 0; i < 8; ++i) message[i] = static_cast<char>(word >> (8 * i));
        message += text.substr(0, length);
        EXPECT_EQ(sys_hash(word, text.data(), length),
                  sys_siphash(1, 3, sys_hash_key(), message.data(), message.size()))
            << length;
    }
}

// Makes the system calls fail with ENOSYS in this process from now on; false when the system
// does not let it.
bool refuse_calls(const std::vector<long>& calls) {
#if defined(__x86_64__)
    std::vector<sock_filter> filter{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (long call : calls) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    (void)calls;
    return false;
#endif
}

// The way a child process drew its key with the calls refused and the key, as "<way> <key>";
// "" when the system would not refuse them.
std::string drawn_in_child(const std::vector<long>& refused) {
    vxtest::ChildResult r = vxtest::run_child([&] {
        if (!refuse_calls(refused)) return 2;
        uint64_t key[2] = {0, 0};
        const int32_t way = sys_hash_draw_key(key);
        std::printf("%d %016llx%016llx", way, static_cast<unsigned long long>(key[0]),
                    static_cast<unsigned long long>(key[1]));
        return 0;
    });
    return r.exit_code == 0 ? r.out : "";
}

TEST(Hash, EveryProcessDrawsAKeyOfItsOwnWhateverTheSystemOffers) {
    struct Way {
        int32_t way;
        std::vector<long> refused;
    };
    const Way ways[] = {
        {SYS_HASH_KEY_GETRANDOM, {}},
        {SYS_HASH_KEY_URANDOM, {SYS_getrandom}},
        {SYS_HASH_KEY_CIRCUMSTANCES, {SYS_getrandom, SYS_open, SYS_openat}},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.way);
        const std::string one = drawn_in_child(way.refused), other = drawn_in_child(way.refused);
        if (one.empty()) GTEST_SKIP() << "the system does not let a process refuse itself calls";
        ASSERT_EQ(one.size(), 34u) << one;
        EXPECT_EQ(one.substr(0, 2), std::to_string(way.way) + " ");
        EXPECT_EQ(other.substr(0, 2), one.substr(0, 2));
        EXPECT_NE(one.substr(2), std::string(32, '0'));
        EXPECT_NE(one, other);
    }
}

}  // namespace
