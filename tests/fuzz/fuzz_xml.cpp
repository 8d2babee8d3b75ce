// Scans one document with all three callbacks, which touch every name, attribute and text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "framework/core/xml.h"

namespace {

size_t touched = 0;

void touch(const char* name, int32_t count, char** names, char** values) {
    touched += std::strlen(name);
    for (int32_t i = 0; i < count; ++i) touched += std::strlen(names[i]) + std::strlen(values[i]);
}

void on_start(SYS_XML_t*, const char* name, int32_t count, char** names, char** values) {
    touch(name, count, names, values);
}
void on_text(SYS_XML_t*, const char* name, int32_t count, char** names, char** values, const char* text) {
    touch(name, count, names, values);
    touched += std::strlen(text);
}
void on_end(SYS_XML_t*, const char* name) { touched += std::strlen(name); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);  // the scanner reads up to a zero
    SYS_XML_t* xml = SYS_XMLOpen(SYS_XML_MEMORY, text.c_str());
    if (!xml) return 0;
    SYS_XMLSetHandlers(xml, on_start, on_text, on_end, nullptr);
    SYS_XMLParse(xml);
    SYS_XMLClose(xml);
    return 0;
}
