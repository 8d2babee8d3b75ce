/*
 * Formats an integer in decimal into a short string through a 24-character buffer.
 */
#include "demo/modules/shortstr.h"

#include <cstdio>

short_string short_int(int64_t value) {
    char text[24];
    int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return short_string(std::string_view(text, static_cast<size_t>(n)));
}
