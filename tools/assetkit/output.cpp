#include "tools/assetkit/output.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/core/file-replace.h"
#include "tools/assetkit/regular_file.h"

namespace assetkit {

namespace {

const char* stopped_program = "";

void say_raw(const char* text) {
    ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)written;
}

void stopped(int signal_number) {
    sys_replace_remove_temps();
    say_raw(stopped_program);
    say_raw(signal_number == SIGINT    ? ": stopped by SIGINT\n"
            : signal_number == SIGTERM ? ": stopped by SIGTERM\n"
            : signal_number == SIGHUP  ? ": stopped by SIGHUP\n"
                                       : ": stopped by SIGXFSZ: file size limit reached\n");
    _exit(128 + signal_number);
}

}  // namespace

void remove_temporaries_when_stopped(const char* program) {
    stopped_program = program;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
    struct sigaction action {};
    action.sa_handler = stopped;
    sigemptyset(&action.sa_mask);
    for (int s : signals) sigaddset(&action.sa_mask, s);
    for (int s : signals) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
}

bool write_file(const std::string& path, const void* data, size_t size, std::string* why) {
    SysReplacement out;
    if (out.open(path.c_str()) == 0 && out.write(data, size) == 0 && out.commit() == 0) return true;
    if (why) *why = out.reason();
    return false;
}

bool copy_file(const std::string& from, const std::string& to, std::string* why) {
    std::vector<uint8_t> data;
    if (!read_regular(from, data)) {
        if (why)
            *why = std::string("cannot read: ") +
                   (errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return false;
    }
    return write_file(to, data.data(), data.size(), why);
}

}  // namespace assetkit
