/*
 * Helpers for tests that run code in a forked child or a shell and read back what it printed and
 * left. run_child makes a folder with temp_dir, sends the child's standard output to a file there,
 * and reads that file with read_file once the child ends or is killed. write_file wraps
 * write_whole, which reports every failure through errno, including the file-size limit. mask
 * rewrites source positions, date stamps and long hex numbers so outputs of different runs compare
 * equal.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace vxtest {

// When popen fails, code stays -1 and out stays empty. All output is read before pclose waits for
// the command, and a command ended by a signal also gives -1.
CommandResult run_command(const std::string& command) {
    CommandResult r;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool read_for(int fd, std::string& into, int timeout_s) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    for (;;) {
        // The time left is worked out again on each pass, so a poll that wakes without data still
        // ends at the first deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            into.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            return true;
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void close_all_but(int* keep, int count) {
    // An insertion sort in ascending order. Example: keep {7, 3, 5} becomes {3, 5, 7}; 3 only
    // moves from to 4, 5 closes 4..4, 7 closes 6..6, and the last call closes 8 and up. A
    // duplicate number is not above from, so it closes nothing.
    for (int i = 1; i < count; i++)
        for (int j = i; j > 0 && keep[j - 1] > keep[j]; j--) std::swap(keep[j - 1], keep[j]);
    unsigned from = 3;
    for (int i = 0; i < count; i++) {
        if (keep[i] < 3) continue;
        if (static_cast<unsigned>(keep[i]) > from) syscall(SYS_close_range, from, keep[i] - 1, 0);
        from = static_cast<unsigned>(keep[i]) + 1;
    }
    syscall(SYS_close_range, from, ~0U, 0);
}

bool write_file(const std::string& path, const std::string& data) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_whole(fd, data);
    // close may change errno, so the write's reason is saved first. Success sets errno to 0.
    int why = errno;
    if (close(fd) != 0 && ok) {
        why = errno;
        ok = false;
    }
    errno = ok ? 0 : why;
    return ok;
}

bool write_whole(int fd, const std::string& data) {
    // A write past the file-size limit fails with EFBIG, as on a full disk, instead of ending the
    // program by SIGXFSZ: the signal is held meanwhile, and the one the write raised taken.
    sigset_t xfsz, before;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &xfsz, &before);
    sigset_t pending;
    sigpending(&pending);
    // A SIGXFSZ that was pending before this call is left to the caller; only one that this write
    // raised is taken below.
    bool was_pending = sigismember(&pending, SIGXFSZ) == 1;
    int why = 0;
    for (size_t at = 0; at < data.size();) {
        ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 with bytes still left counts as ENOSPC, like a full disk.
            why = n < 0 ? errno : ENOSPC;
            break;
        }
        at += static_cast<size_t>(n);
    }
    timespec now{};
    // A zero timeout makes sigtimedwait take the pending signal without waiting, so it is not
    // delivered when the old mask comes back.
    if (why == EFBIG && !was_pending) sigtimedwait(&xfsz, nullptr, &now);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = why;
    return why == 0;
}

std::string here(const std::string& name) {
    // With a null buffer and size 0, getcwd allocates the string, which is freed below. When it
    // fails, the path is relative to ".".
    char* cwd = getcwd(nullptr, 0);
    std::string path = std::string(cwd ? cwd : ".") + "/" + name;
    std::free(cwd);
    return path;
}

std::string ChildResult::file(const std::string& name) const { return read_file(dir + "/" + name); }

bool ChildResult::has_file(const std::string& name) const {
    struct stat st {};
    return stat((dir + "/" + name).c_str(), &st) == 0;
}

ChildResult run_child(const std::function<int()>& body, int timeout_s) {
    ChildResult result;
    result.dir = temp_dir();
    std::string out_path = result.dir + "/.stdout";
    // Flushing before fork keeps buffered output from being written once by each process.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Codes 120 and 121 tell a failed chdir or redirect apart from the body's own result.
        if (chdir(result.dir.c_str()) != 0) _exit(120);
        if (!std::freopen(out_path.c_str(), "w", stdout)) _exit(121);
        int code = body();
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    // Checks every 2 ms. Past the deadline the child is killed and then reaped with a blocking
    // wait.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exit_code = 128 + WTERMSIG(status);
    // Only the captured output file is deleted; other files in dir stay for file and has_file.
    result.out = read_file(out_path);
    unlink(out_path.c_str());
    return result;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_name(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' ||
           c == '-' || c == '+';
}

// Length of "[file:line:function()]" at i, or 0.
size_t source_position_at(const std::string& s, size_t i) {
    size_t j = i + 1;
    while (j < s.size() && is_name(s[j])) ++j;
    if (j == i + 1 || j >= s.size() || s[j] != ':') return 0;
    size_t k = ++j;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j == k || j >= s.size() || s[j] != ':') return 0;
    k = ++j;
    while (j < s.size() && (is_name(s[j]) || s[j] == ':' || s[j] == '~' || s[j] == '<' || s[j] == '>')) ++j;
    if (j == k || s.compare(j, 3, "()]") != 0) return 0;
    // Example: "[main.cpp:42:run()]" gives 19.
    return j + 3 - i;
}

bool date_at(const std::string& s, size_t i) {
    // The 15 characters must be 8 digits, a space and 6 digits, with no digit right before or
    // after, so a longer run of digits is not cut.
    if (i + 15 > s.size() || (i > 0 && is_digit(s[i - 1])) || (i + 15 < s.size() && is_digit(s[i + 15])))
        return false;
    for (size_t k = 0; k < 15; ++k)
        if (k == 8 ? s[i + k] != ' ' : !is_digit(s[i + k])) return false;
    return true;
}

}  // namespace

std::string mask(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '[') {
            if (size_t n = source_position_at(text, i)) {
                out += "[F:L:f()]";
                i += n;
                continue;
            }
        }
        if (date_at(text, i)) {
            out += "DATE";
            i += 15;
            continue;
        }
        if (text.compare(i, 2, "0x") == 0) {
            size_t j = i + 2;
            while (j < text.size() && is_hex(text[j])) ++j;
            // Only 9 or more hex digits count: "0x7ffd12345678" becomes "0xADDR", while "0x1234"
            // is copied character by character.
            if (j - i - 2 >= 9) {
                out += "0xADDR";
                i = j;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

}  // namespace vxtest
