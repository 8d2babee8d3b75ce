/*
 * Operates on NUL-terminated byte strings. In-place routines return their argument, or null when
 * given null. SYS_StrDup, SYS_StrRep and the numeric field readers allocate tracked blocks that
 * are released with SYS_MEM_FREE. The encoding, decoding and field routines write into caller
 * buffers that must be large enough. All the field readers share one extractor that counts
 * separators.
 */
#include "framework/core/str.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/core/log.h"
#include "framework/core/mem.h"

namespace {

// Only upper-case digits are recognized, matching what SYS_StrUrlEncode emits.
bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that passed is_upper_hex.
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Field n of the text written into out (which may be the text itself: a field is never
// longer than the text and is copied front to back).
void extract_field(const char* text, char* out, char separator, int32_t n) {
    // For "a,b,c" with n 1, the first ',' makes seen 1; 'b' is copied and the ',' after it stops,
    // giving "b". In "a,,c" field 1 is "", and an n past the last separator gives "".
    int32_t seen = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == separator) ++seen;
        if (seen < n) continue;
        if (*p != separator) *out++ = *p;
        if (p[1] == separator) break;
    }
    *out = 0;
}

// Field n in a tracked copy of the text, handed to the converter; the copy is released after.
template <class T, class Convert>
T field_value(const char* text, char separator, int32_t n, Convert convert) {
    // A null text or a failed copy gives T{}, which is 0 for all three readers.
    if (!text) return T{};
    char* copy = SYS_StrDup(text);
    if (!copy) return T{};
    extract_field(copy, copy, separator, n);
    T value = convert(copy);
    SYS_MEM_FREE(copy);
    return value;
}

}  // namespace

char* StrDup(const char* text, const char* file, int32_t line) {
    if (!text) return nullptr;
    char label[96];
    // The label carries at most the first 82 bytes of the text.
    std::snprintf(label, sizeof label, "StrDup: %.82s", text);
    size_t length = std::strlen(text);
    // length + 1 must fit the int32_t size that _SYS_MemGet takes.
    if (length >= INT32_MAX) return nullptr;
    auto* copy = static_cast<char*>(_SYS_MemGet(static_cast<int32_t>(length + 1), file, line, label));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

char* SYS_StrTrimLeft(char* text) {
    if (!text) return nullptr;
    size_t skip = 0;
    while (text[skip] == ' ') ++skip;
    // memmove because source and destination overlap; the + 1 also moves the terminator.
    if (skip) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return text;
}

char* SYS_StrTrim(char* text) {
    if (!SYS_StrTrimLeft(text)) return nullptr;
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ') text[--length] = 0;
    return text;
}

char* SYS_StrReplaceChar(char* text, char from, char to) {
    if (!text) return nullptr;
    for (char* p = text; *p; ++p) {
        if (*p != from) continue;
        // A target of 0 cuts the text at the first match. For example, "a=b=c" with '=' and 0
        // becomes "a".
        if (to == 0) {
            *p = 0;
            break;
        }
        *p = to;
    }
    return text;
}

int32_t SYS_StrCountChar(const char* text, char c) {
    if (!text) return 0;
    int32_t count = 0;
    for (; *text; ++text)
        if (*text == c) ++count;
    return count;
}

char* SYS_StrField(const char* text, char* destination, char separator, int32_t n) {
    // A separator of 0 is rejected because it could never be matched inside the text.
    if (!text || !destination || separator == 0) return nullptr;
    extract_field(text, destination, separator, n);
    return destination;
}

int32_t SYS_StrFieldInt(const char* text, char separator, int32_t n) {
    // atoi gives 0 for a field that does not start with a number.
    return field_value<int32_t>(text, separator, n, [](const char* s) { return std::atoi(s); });
}

uint32_t SYS_StrFieldUInt(const char* text, char separator, int32_t n) {
    return field_value<uint32_t>(text, separator, n,
                                 [](const char* s) { return static_cast<uint32_t>(std::strtoul(s, nullptr, 10)); });
}

float SYS_StrFieldFloat(const char* text, char separator, int32_t n) {
    return field_value<float>(text, separator, n, [](const char* s) { return static_cast<float>(std::atof(s)); });
}

const char* SYS_StrUrlEncode(const char* text, char* destination) {
    // A null or empty text, or a null destination, returns text itself and writes nothing.
    if (!text || !*text || !destination) return text;
    static const char digits[] = "0123456789ABCDEF";
    char* out = destination;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char c = *p;
        // Only '.', digits and ASCII letters pass through; every other byte becomes three
        // characters, so a space becomes "%20". The destination needs up to 3 × length + 1 bytes.
        if (c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            *out++ = static_cast<char>(c);
        } else {
            *out++ = '%';
            *out++ = digits[c >> 4];
            *out++ = digits[c & 15];
        }
    }
    *out = 0;
    return destination;
}

// A "%" not followed by two upper-case hexadecimal digits is copied as it stands.
const char* SYS_StrUrlDecode(const char* text, char* destination) {
    if (!text || !*text || !destination) return text;
    char* out = destination;
    for (const char* p = text; *p; ++p) {
        // For example, "%2Fx" decodes to "/x", but "%2f" is copied as it stands. The && stops at
        // p[1] if it is the terminator, so p[2] is not read past the end.
        if (*p == '%' && is_upper_hex(p[1]) && is_upper_hex(p[2])) {
            *out++ = static_cast<char>(hex_value(p[1]) * 16 + hex_value(p[2]));
            p += 2;
        } else {
            *out++ = *p;
        }
    }
    *out = 0;
    return destination;
}

// An empty pattern matches nowhere: the result is a copy of the text.
char* SYS_StrRep(const char* text, const char* pattern, const char* replacement) {
    SYS_ClearError();
    if (!text || !pattern || !replacement) return sys_fail_null(ERR_INVALID_ARGUMENT);
    size_t text_length = std::strlen(text), pattern_length = std::strlen(pattern);
    size_t replacement_length = std::strlen(replacement);
    size_t count = 0;
    if (pattern_length)
        for (const char* p = std::strstr(text, pattern); p; p = std::strstr(p + 1, pattern)) ++count;
    // Pattern bytes are not subtracted, so this is an upper bound on the output size.
    unsigned long long size = text_length + static_cast<unsigned long long>(replacement_length) * count + 1;
    if (size > INT32_MAX) return sys_fail_null(ERR_NO_MEMORY);
    auto* result = static_cast<char*>(SYS_MemGet(static_cast<int32_t>(size), "SYS_StrRep: new buffer"));
    if (!result) return sys_fail_null(ERR_NO_MEMORY);
    char* out = result;
    for (const char* p = text; *p;) {
        // The first-byte test skips strncmp at most positions.
        if (pattern_length && *p == *pattern && std::strncmp(p, pattern, pattern_length) == 0) {
            std::memcpy(out, replacement, replacement_length);
            out += replacement_length;
            p += pattern_length;
        } else {
            *out++ = *p++;
        }
    }
    *out = 0;
    return result;
}

char* SYS_StrLower(char* text) {
    if (!text) return nullptr;
    for (char* p = text; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return text;
}

char* SYS_StrUpper(char* text) {
    if (!text) return nullptr;
    for (char* p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return text;
}
