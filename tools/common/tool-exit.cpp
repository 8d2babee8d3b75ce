#include "tools/common/tool-exit.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int tool_close_output(const char* program, int code) {
    // A failed write keeps its bytes buffered, so the flush in fclose fails again with the
    // system's reason; a stream in error with nothing left to write has lost it.
    bool failed_before = std::ferror(stdout) != 0;
    bool pending = __fpending(stdout) > 0;
    errno = 0;
    bool close_failed = std::fclose(stdout) != 0;
    int error = errno;
    if (!failed_before && !(close_failed && (pending || error != EBADF))) return code;
    std::fprintf(stderr, "%s: standard output: %s\n", program,
                 close_failed && error ? std::strerror(error) : "write error");
    return code ? code : 1;
}

void tool_exit(const char* program, int code) {
    int result = tool_close_output(program, code);
    std::fflush(nullptr);
    _exit(result);
}
