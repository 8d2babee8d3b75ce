// Last-error codes of the framework and the small helpers that store one and report failure.
#pragma once
#include <cstdint>

enum : int32_t {
    ERR_NONE = 0,
    ERR_NO_FILE = 1,            // no such file or entry
    ERR_CANNOT_CREATE = 2,      // output file cannot be created
    ERR_FILE_SHORT = 3,         // file shorter than its size
    ERR_NO_MEMORY = 5,
    ERR_RANGE = 6,              // value out of range
    ERR_SYSTEM_QUERY = 7,
    ERR_COMPRESSION = 8,        // compression or decompression failed
    ERR_WRITE_OPEN = 9,         // file cannot be created or opened for writing
    ERR_INVALID_ARGUMENT = 10,
    ERR_NO_HANDLER = 11,        // no handler, converter or operation for the request
    ERR_NOT_A_PACK = 12,
    ERR_FONT_LIBRARY = 13,
    ERR_NOT_FOUND = 14,         // named item not found
    ERR_NOT_IMPLEMENTED = 16,
    ERR_NO_CPUID = 100,
    ERR_DL_LOAD = 200,
    ERR_DL_NO_HANDLE = 202,
    ERR_DL_CLOSE = 203,
    ERR_TX_NO_FILTER = 1000,
    ERR_TX_NULL_BITMAP = 1001,
    ERR_TX_SHORT_DATA = 1002,
    ERR_TX_NO_ALPHA = 1003,
    ERR_TX_BPP = 1004,
    ERR_TX_TYPE = 1005,
    ERR_SOCKET_SEND = 2000,     // send failed or not connected
    ERR_SOCKET_CREATE = 2001,
    ERR_SOCKET_CONNECT = 2002,
    ERR_SOCKET_LOOKUP = 2003,   // host lookup failed
    ERR_SOCKET_NO_HOST = 2004,  // host not found
    ERR_SOCKET_BIND = 2006,
    ERR_SOCKET_LISTEN = 2007,
    ERR_SOCKET_ACCEPT = 2008,   // select or accept failed
    ERR_SOCKET_RECEIVE = 2009,
    ERR_SOCKET_LINE_LONG = 2010,
    ERR_SOCKET_CLOSED = 2011,   // connection closed by the peer
    ERR_SOCKET_RESOLVE = 2012,  // name could not be resolved
    ERR_GL_MISSING = 3001,      // OpenGL table, renderer, pixel format or context missing
    ERR_NO_WINDOW = 3005,
    ERR_NULL_WINDOW = 3006,
    ERR_NO_DISPLAY_MODE = 3007,
    ERR_DISPLAY_MANAGER = 3009,
    ERR_PNG_WRITER = 10000,
};

void SYS_SetError(int32_t code);

// Stores the code and returns -1: the usual failure exit of a public function.
inline int32_t sys_fail(int32_t code) {
    SYS_SetError(code);
    return -1;
}

// Stores the code and returns null.
inline std::nullptr_t sys_fail_null(int32_t code) {
    SYS_SetError(code);
    return nullptr;
}
