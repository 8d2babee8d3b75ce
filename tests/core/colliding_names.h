// Names that all land in one slot of a folder's hash under an unkeyed FNV-1a, the hash a mounted
// folder's names were once kept by: anyone who can put files in the folder can make them, and
// each made such a mount's time grow with the square of the names.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vxtest {

// The unkeyed hash of a folder's own name: FNV-1a 32 seeded with the folder's number, folded.
inline uint32_t fnv_state(uint32_t state, const std::string& text) {
    for (char c : text) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    return state;
}
inline uint32_t fnv_seed(int32_t folder) { return 2166136261u ^ static_cast<uint32_t>(folder) * 16777619u; }
inline uint32_t fnv_name_hash(int32_t folder, const std::string& name) {
    uint32_t h = fnv_state(fnv_seed(folder), name);
    return h ^ (h >> 15);
}

// 2^blocks names of 6 * blocks letters and digits whose FNV-1a state, from the folder's seed, is
// one and the same: each block is one of two six-character strings that lead from the state
// before it to one state after it (found by the birthday bound, some 80,000 tries a block), so
// every choice of one string a block reaches the same end.
inline std::vector<std::string> fnv_colliding_names(int32_t folder, int blocks) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<std::pair<std::string, std::string>> pairs;
    uint32_t state = fnv_seed(folder);
    for (int b = 0; b < blocks; ++b) {
        std::unordered_map<uint32_t, uint64_t> seen;  // state after the block -> the block's number
        seen.reserve(1 << 18);
        auto block_of = [&](uint64_t n) {
            n = n * 2654435761u % 2176782336u;  // spread over the 36^6 blocks
            std::string text(6, 'a');
            for (char& c : text) {
                c = kLetters[n % 36];
                n /= 36;
            }
            return text;
        };
        for (uint64_t n = 0;; ++n) {
            const std::string text = block_of(n);
            auto [at, fresh] = seen.emplace(fnv_state(state, text), n);
            if (fresh) continue;
            pairs.emplace_back(block_of(at->second), text);
            state = at->first;
            break;
        }
    }
    std::vector<std::string> names{""};
    for (const auto& [one, other] : pairs) {
        std::vector<std::string> longer;
        longer.reserve(names.size() * 2);
        for (const std::string& name : names) {
            longer.push_back(name + one);
            longer.push_back(name + other);
        }
        names.swap(longer);
    }
    return names;
}

}  // namespace vxtest
