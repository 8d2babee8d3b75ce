// Short strings: a length and at most Max characters, as the demo modules, the show and the
// engine hold text. Building and concatenating cut at Max characters. The record is plain
// (trivially copyable) and its constructors are constexpr, so globals of it are constant-initialised
// (`constinit short_string name = "text";`); short_string takes 256 bytes, the length byte first.
#pragma once
#include <cstdint>
#include <string_view>

template <int Max>
struct short_str {
    static_assert(Max >= 1 && Max <= 255, "a short string's length fits in one byte");
    uint8_t length;
    char chars[Max];

    constexpr short_str() : length(0), chars{} {}
    constexpr short_str(std::string_view text) : length(0), chars{} { assign(text); }
    constexpr short_str(const char* text) : length(0), chars{} {
        assign(text ? std::string_view(text) : std::string_view());
    }
    template <int Other>
    constexpr short_str(const short_str<Other>& other) : length(0), chars{} {
        assign(other.view());
    }

    constexpr void assign(std::string_view text) {
        length = 0;
        append(text);
    }
    // Appends what fits.
    constexpr short_str& append(std::string_view text) {
        size_t room = static_cast<size_t>(Max) - length;
        size_t n = text.size() < room ? text.size() : room;
        for (size_t i = 0; i < n; ++i) chars[length + i] = text[i];
        length = static_cast<uint8_t>(length + n);
        return *this;
    }

    constexpr std::string_view view() const { return {chars, length}; }
    constexpr int32_t size() const { return length; }
    constexpr bool empty() const { return length == 0; }

    short_str& operator+=(std::string_view text) { return append(text); }
    template <int Other>
    short_str& operator+=(const short_str<Other>& other) {
        return append(other.view());
    }
    friend short_str operator+(short_str a, std::string_view b) { return a.append(b); }
    friend short_str operator+(short_str a, const char* b) { return a.append(b ? b : ""); }
    template <int Other>
    friend short_str operator+(short_str a, const short_str<Other>& b) {
        return a.append(b.view());
    }
    friend short_str operator+(std::string_view a, const short_str& b) {
        return short_str(a).append(b.view());
    }
    friend short_str operator+(const char* a, const short_str& b) { return short_str(a).append(b.view()); }

    // Whole-string comparison, case-sensitive.
    friend bool operator==(const short_str& a, std::string_view b) { return a.view() == b; }
    template <int Other>
    friend bool operator==(const short_str& a, const short_str<Other>& b) {
        return a.view() == b.view();
    }
};

using short_string = short_str<255>;
static_assert(sizeof(short_string) == 256);

// Decimal text of an integer, as the runtime's string conversion writes it.
short_string short_int(int64_t value);
