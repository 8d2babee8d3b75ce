// Event scanner for the framework's own XML files: tags, attributes in double quotes and the
// text behind a start tag; no entities, no CDATA, no nesting checks.
#pragma once
#include <cstdint>

struct SYS_XML_t;

// The name, the arrays and the text belong to the scanner and are valid only during the call.
using SYS_XMLStart_t = void (*)(SYS_XML_t* xml, const char* name, int32_t count, char** names, char** values);
using SYS_XMLText_t = void (*)(SYS_XML_t* xml, const char* name, int32_t count, char** names, char** values,
                               const char* text);
using SYS_XMLEnd_t = void (*)(SYS_XML_t* xml, const char* name);

enum : int32_t {
    SYS_XML_MEMORY = 0,  // the source is the text itself
    SYS_XML_FILE = 1,    // the source is a path of the file layer
};

struct SYS_XML_t {
    SYS_XMLStart_t start;
    SYS_XMLText_t text;
    SYS_XMLEnd_t end;
    int32_t kind;
    char* buffer;     // tracked copy of the whole input, zero-terminated
    char* file_name;  // tracked copy of the path for a file, else null
    int32_t count;    // attributes of the tag being reported
    char** names;
    char** values;
    void* user;
};

SYS_XML_t* SYS_XMLOpen(int32_t kind, const char* source);
int32_t SYS_XMLSetHandlers(SYS_XML_t* xml, SYS_XMLStart_t start, SYS_XMLText_t text, SYS_XMLEnd_t end,
                           void* user);
int32_t SYS_XMLParse(SYS_XML_t* xml);
int32_t SYS_XMLClose(SYS_XML_t* xml);

// Splits the tag text "<...>" into the scanner's attribute arrays and replaces it with the
// element name. 0, or -1 with code 5.
int32_t SYS_XMLParseTag(SYS_XML_t* xml, char* tag);
