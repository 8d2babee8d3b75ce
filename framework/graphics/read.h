// Reading image files: the bounds-checked reader every filter decodes through, the texture
// loader's default input callbacks over the file layer, and whole-file output for the writers.
#pragma once
#include <cstddef>
#include <cstdint>

// A view of outside input. Every access names an offset and a length and fails when they do
// not lie inside the data; offsets and lengths are 64-bit so no sum of 32-bit fields wraps.
class tx_reader {
public:
    tx_reader(const uint8_t* data, int64_t size) : data_(data), size_(data && size > 0 ? size : 0) {}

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

// Little-endian stores for the writers' headers.
inline void tx_put_u16le(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}
inline void tx_put_u32le(uint8_t* at, uint32_t value) {
    tx_put_u16le(at, value);
    tx_put_u16le(at + 2, value >> 16);
}

// Copies rows of row_bytes, stride bytes apart in the source, into packed rows; the last source
// row first when bottom_up.
void tx_copy_rows(uint8_t* destination, const uint8_t* source, int64_t row_bytes, int64_t stride, int64_t rows,
                  bool bottom_up);

// Zero bytes the default read buffer carries behind the file at least, so a filter's check,
// which looks at fixed offsets below this, never reads past a short file.
constexpr int32_t TX_CHECK_PADDING = 132;

// Default input callbacks over the file layer.
int32_t txFileOpen(const char* path);
uint8_t* txIRead();
int32_t txFileSize();
int32_t txFileClose();
int32_t txFileSizeOfPath(const char* path);

// Writes size bytes to a new file through the file layer. An open failure sets open_code; a
// short write or a failed flush removes the partial file and sets write_code. 0 or -1.
int32_t tx_write_file(const char* path, const void* data, int64_t size, int32_t open_code, int32_t write_code);
