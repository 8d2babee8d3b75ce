// The bounds-checked reader of outside input (packs, images, meshes).
#pragma once
#include <cstdint>
#include <initializer_list>

// The product of sizes read from outside input (counts, sides, bytes per item), or INT64_MAX
// when a factor is negative or the product leaves the 64-bit range: no data holds that many
// bytes, so the bounds check that follows refuses it instead of an overflow going unseen.
template <class... Factors>
inline int64_t size_product(Factors... factors) {
    int64_t product = 1;
    for (int64_t factor : {static_cast<int64_t>(factors)...})
        if (factor < 0 || __builtin_mul_overflow(product, factor, &product)) return INT64_MAX;
    return product;
}

// A view of outside input. Every access names an offset and a length and fails when they do
// not lie inside the data; offsets and lengths are 64-bit so no sum of 32-bit fields wraps.
class byte_reader {
public:
    byte_reader(const uint8_t* data, int64_t size) : data_(data), size_(data && size > 0 ? size : 0) {}

    int64_t size() const { return size_; }
    bool has(int64_t offset, int64_t length) const {
        return offset >= 0 && length >= 0 && offset <= size_ && length <= size_ - offset;
    }
    // The bytes [offset, offset + length), or null when they are not all there.
    const uint8_t* bytes(int64_t offset, int64_t length) const {
        return has(offset, length) ? data_ + offset : nullptr;
    }
    bool u8(int64_t offset, uint32_t* value) const {
        const uint8_t* p = bytes(offset, 1);
        if (p) *value = p[0];
        return p != nullptr;
    }
    bool u16le(int64_t offset, uint32_t* value) const {
        const uint8_t* p = bytes(offset, 2);
        if (p) *value = static_cast<uint32_t>(p[0] | p[1] << 8);
        return p != nullptr;
    }
    bool u32le(int64_t offset, uint32_t* value) const {
        const uint8_t* p = bytes(offset, 4);
        if (p) *value = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                        static_cast<uint32_t>(p[3]) << 24;
        return p != nullptr;
    }
    bool s32le(int64_t offset, int32_t* value) const {
        uint32_t v = 0;
        if (!u32le(offset, &v)) return false;
        *value = static_cast<int32_t>(v);
        return true;
    }

private:
    const uint8_t* data_;
    int64_t size_;
};
