/*
 * Copies the whole input, from memory or a file, into a tracked buffer on the handle, then walks
 * it from each '<' to the next '>'. SYS_XMLParseTag splits each tag into its name and the handle's
 * attribute arrays, which are replaced at every tag and freed by SYS_XMLClose. Each tag is then
 * reported to the start, text and end handlers set with SYS_XMLSetHandlers. A handle goes through
 * SYS_XMLOpen, SYS_XMLSetHandlers, SYS_XMLParse and SYS_XMLClose in that order.
 */
#include "framework/core/xml.h"

#include <cinttypes>
#include <cstring>

#include "framework/core/file.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void release_attributes(SYS_XML_t* xml) {
    for (int32_t i = 0; i < xml->count; ++i) {
        SYS_MEM_FREE(xml->names[i]);
        SYS_MEM_FREE(xml->values[i]);
    }
    SYS_MEM_FREE(xml->names);
    SYS_MEM_FREE(xml->values);
    xml->count = 0;
}

// Appends one attribute; false when memory runs out (the arrays stay consistent with count).
bool add_attribute(SYS_XML_t* xml, const char* name, size_t name_length, const char* value,
                   size_t value_length) {
    // Both arrays grow before the strings are made, so a later failure only leaves an unused slot
    // and count unchanged.
    int32_t bytes = static_cast<int32_t>(sizeof(char*)) * (xml->count + 1);
    if (!SYS_MEM_REALLOC(xml->names, bytes, "XML attrs")) return false;
    if (!SYS_MEM_REALLOC(xml->values, bytes, "XML values")) return false;
    auto* n = static_cast<char*>(SYS_MemGet(static_cast<int32_t>(name_length + 1), "XML attr"));
    auto* v = static_cast<char*>(SYS_MemGet(static_cast<int32_t>(value_length + 1), "XML value"));
    if (!n || !v) {
        SYS_MEM_FREE(n);
        SYS_MEM_FREE(v);
        return false;
    }
    std::memcpy(n, name, name_length);
    std::memcpy(v, value, value_length);
    // Blanks inside the name become spaces and its ends are trimmed, so a name written as "id\n"
    // before the equals sign is stored as "id". The value is kept exactly as written between the
    // quotes.
    for (size_t i = 0; i < name_length; ++i)
        if (is_blank(n[i])) n[i] = ' ';
    SYS_StrTrim(n);
    xml->names[xml->count] = n;
    xml->values[xml->count] = v;
    ++xml->count;
    return true;
}

// Copies [from, to) into out and terminates it.
void copy_span(char* out, const char* from, const char* to) {
    size_t length = static_cast<size_t>(to - from);
    std::memcpy(out, from, length);
    out[length] = 0;
}

// Reads the whole file through the file layer into the scanner's buffer. On failure the code
// is set (the file layer's own, or 5) and nothing stays open.
bool read_file(SYS_XML_t* xml, const char* path) {
    SYS_File_p file = SYS_FileOpen(path, SYS_FILE_TEXT);
    SYS_LogLevel(2 * sys_log_switch.xml, "[xml][%s:%d:%s()] open input file: %s\n", SYS_HERE, path);
    if (!file) return false;
    int32_t size = SYS_FileSize(path);
    if (size < 0) {
        int32_t code = SYS_GetError();
        SYS_FileClose(file);
        SYS_SetError(code ? code : ERR_NO_FILE);
        return false;
    }
    // The INT32_MAX check keeps size + 1 from overflowing.
    xml->buffer = size < INT32_MAX ? static_cast<char*>(SYS_MemGet(size + 1, "buffer")) : nullptr;
    xml->file_name = SYS_StrDup(path);
    if (!xml->buffer || !xml->file_name) {
        SYS_FileClose(file);
        SYS_SetError(ERR_NO_MEMORY);
        return false;
    }
    int32_t got = size > 0 ? SYS_FileRead(file, xml->buffer, size) : 0;
    // Ends the text after the bytes actually read; a failed read leaves an empty buffer.
    xml->buffer[got > 0 ? got : 0] = 0;
    SYS_FileClose(file);
    return true;
}

}  // namespace

SYS_XML_t* SYS_XMLOpen(int32_t kind, const char* source) {
    SYS_ClearError();
    if ((kind != SYS_XML_MEMORY && kind != SYS_XML_FILE) || !source)
        return sys_fail_null(ERR_INVALID_ARGUMENT);
    auto* xml = static_cast<SYS_XML_t*>(SYS_MemGet(sizeof(SYS_XML_t), "new xml handle"));
    if (!xml) return sys_fail_null(ERR_NO_MEMORY);
    xml->kind = kind;
    if (kind == SYS_XML_MEMORY) {
        SYS_LogLevel(2 * sys_log_switch.xml, "[xml][%s:%d:%s()] open input buffer: 0x%" PRIxPTR "\n",
                     SYS_HERE, reinterpret_cast<uintptr_t>(source));
        // The memory kind keeps its own copy, so the caller's text need not outlive the handle.
        xml->buffer = SYS_StrDup(source);
        if (!xml->buffer) {
            SYS_MEM_FREE(xml);
            return sys_fail_null(ERR_NO_MEMORY);
        }
        return xml;
    }
    if (!read_file(xml, source)) {
        // The code is taken before the cleanup calls, which free the buffer and name that
        // read_file may have left.
        int32_t code = SYS_GetError();
        SYS_MEM_FREE(xml->buffer);
        SYS_MEM_FREE(xml->file_name);
        SYS_MEM_FREE(xml);
        return sys_fail_null(code);
    }
    return xml;
}

int32_t SYS_XMLSetHandlers(SYS_XML_t* xml, SYS_XMLStart_t start, SYS_XMLText_t text, SYS_XMLEnd_t end,
                           void* user) {
    SYS_ClearError();
    if (!xml) return sys_fail(ERR_INVALID_ARGUMENT);
    xml->start = start;
    xml->text = text;
    xml->end = end;
    xml->user = user;
    return 0;
}

int32_t SYS_XMLParseTag(SYS_XML_t* xml, char* tag) {
    if (!xml || !tag) return sys_fail(ERR_INVALID_ARGUMENT);
    release_attributes(xml);
    // The name is gathered in place: it never gets ahead of the characters already read.
    size_t name_length = 0;
    size_t at = 0;
    // "</item>" yields the name "item", and "<a x=\"1\"/>" yields "a" with one attribute x = 1,
    // the scan stopping at the '/'.
    for (; tag[at] && !is_blank(tag[at]) && tag[at] != '>'; ++at)
        if (tag[at] != '<' && tag[at] != '/') tag[name_length++] = tag[at];
    // Every search below stops at the tag's terminating zero: malformed attributes end the list.
    for (;;) {
        while (is_blank(tag[at])) ++at;
        if (!tag[at] || tag[at] == '/' || tag[at] == '>') break;
        const char* name = tag + at;
        const char* equals = std::strchr(name, '=');
        if (!equals) break;
        const char* open_quote = std::strchr(equals + 1, '"');
        if (!open_quote) break;
        const char* close_quote = std::strchr(open_quote + 1, '"');
        if (!close_quote) break;
        if (!add_attribute(xml, name, static_cast<size_t>(equals - name), open_quote + 1,
                           static_cast<size_t>(close_quote - open_quote - 1)))
            return sys_fail(ERR_NO_MEMORY);
        at = static_cast<size_t>(close_quote + 1 - tag);
    }
    // The terminator is written only after the attribute scan. For a tag with no leading '<' or
    // '/', the name ends exactly where the scan resumes, and a zero written there earlier would
    // end the attribute list.
    tag[name_length] = 0;
    return 0;
}

int32_t SYS_XMLParse(SYS_XML_t* xml) {
    SYS_ClearError();
    if (!xml || !xml->buffer) return sys_fail(ERR_INVALID_ARGUMENT);
    const char* input = xml->buffer;
    // Every span copied into tag or text is a part of the input, so buffers of the input's length
    // plus one always hold it.
    int32_t size = static_cast<int32_t>(std::strlen(input)) + 1;
    auto* tag = static_cast<char*>(SYS_MemGet(size, "XML tag"));
    auto* text = static_cast<char*>(SYS_MemGet(size, "XML text"));
    int32_t result = 0;
    if (!tag || !text) result = sys_fail(ERR_NO_MEMORY);
    for (const char* at = input; result == 0;) {
        const char* open = std::strchr(at, '<');
        const char* close = open ? std::strchr(open + 1, '>') : nullptr;
        // Input after the last complete "<...>" is ignored, and the parse succeeds.
        if (!close) break;
        copy_span(tag, open, close + 1);
        at = close + 1;
        // Declarations such as "<?xml ...?>" are skipped without events.
        if (tag[1] == '?') continue;
        if (tag[1] == '/') {
            // End tags are parsed only when an end handler is set; a failed parse stops the loop
            // through result.
            if (!xml->end) continue;
            if (SYS_XMLParseTag(xml, tag) != 0)
                result = -1;
            else
                xml->end(xml, tag);
            continue;
        }
        // A tag such as "<br/>" is reported as a start followed at once by an end, with no text
        // event.
        bool empty = close - open >= 2 && close[-1] == '/';
        if (SYS_XMLParseTag(xml, tag) != 0) {
            result = -1;
            break;
        }
        if (xml->start) xml->start(xml, tag, xml->count, xml->names, xml->values);
        if (empty) {
            if (xml->end) xml->end(xml, tag);
            continue;
        }
        // The characters up to the next '<', blank ones included, are the start tag's text. at is
        // left on that '<' so it opens the next tag. Text after an end tag is passed over by the
        // next search for '<'.
        const char* next = std::strchr(at, '<');
        if (!next) break;
        copy_span(text, at, next);
        if (xml->text) xml->text(xml, tag, xml->count, xml->names, xml->values, text);
        at = next;
    }
    SYS_MEM_FREE(tag);
    SYS_MEM_FREE(text);
    return result;
}

int32_t SYS_XMLClose(SYS_XML_t* xml) {
    SYS_ClearError();
    if (!xml) return sys_fail(ERR_INVALID_ARGUMENT);
    release_attributes(xml);
    SYS_MEM_FREE(xml->buffer);
    SYS_MEM_FREE(xml->file_name);
    SYS_MEM_FREE(xml);
    return 0;
}
