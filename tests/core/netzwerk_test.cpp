// Loopback only (127.0.0.1). Scenarios that block run in a child process with a time limit;
// the peer runs on a thread and uses plain POSIX calls, so that it never touches the
// framework's process-wide last error.
#include "framework/core/netzwerk.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "framework/core/cfg.h"
#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "tests/support/child.h"

namespace {

// Seconds each blocking child may run before run_child ends it.
constexpr int kTimeout = 20;

// Reads the port the system gave the socket; if getsockname fails, the zeroed address yields port
// 0, which callers treat as failure.
int bound_port(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// A loopback port with nothing listening on it.
int closed_port() {
    // Binding to port 0 lets the system pick a free port; once the socket is closed nothing
    // listens there, so a connect is refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int port = bound_port(fd);
    close(fd);
    return port;
}

// Returns the connected descriptor, or -1 after closing the socket when connect fails.
int raw_connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void raw_send(int fd, const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        // MSG_NOSIGNAL makes a vanished peer an error return instead of SIGPIPE; the loop stops on
        // the first error or zero-byte send.
        ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

// A listening record on a free loopback port; returns the port, or -1.
int listen_on_loopback(SYS_Socket_t& l) {
    // Port 0 makes SYS_SocketNew bind a system-chosen port, which is then read back from the
    // listening descriptor.
    if (SYS_SocketNew(&l, "127.0.0.1", 0) != 0 || SYS_SocketListen(&l) != 0) return -1;
    return bound_port(l.fd);
}

void start_logging() {
    // Registers a command line holding -v, then points the log at debug.log under vxtest::here
    // before SYS_LogInit, so socket_lines can read that file.
    char arg0[] = "prog", arg1[] = "-v";
    char* argv[] = {arg0, arg1};
    SYS_CfgAddArgs(2, argv);
    SYS_LogSetFile(vxtest::here("debug.log").c_str());
    SYS_LogInit();
}

// The log from its first socket line to its closing line.
std::string socket_lines(const vxtest::ChildResult& r) {
    std::string log = vxtest::mask(r.file("debug.log"));
    size_t from = log.find("[netzwerk]");
    size_t to = log.find("\n--- End of log.");
    // The whole log is returned when either marker is missing, so a failed comparison shows
    // everything.
    return from == std::string::npos || to == std::string::npos ? log : log.substr(from, to - from);
}

TEST(Socket, UnknownHostAndResolve) {
    // A name with blanks is refused by the resolver without asking any name server.
    SYS_Socket_t s;
    // Filling the record with 0x5A shows that even a failed SYS_SocketNew resets fd to -1 and host
    // to null.
    std::memset(&s, 0x5A, sizeof s);
    EXPECT_EQ(SYS_SocketNew(&s, "no such host", 80), -1);
    EXPECT_EQ(SYS_GetError(), ERR_SOCKET_NO_HOST);
    EXPECT_EQ(s.fd, -1);
    EXPECT_EQ(s.host, nullptr);
    EXPECT_EQ(SYS_SocketResolve("no such host"), nullptr);
    EXPECT_EQ(SYS_GetError(), ERR_SOCKET_RESOLVE);

    char* dotted = SYS_SocketResolve("localhost");
    ASSERT_NE(dotted, nullptr);
    EXPECT_STREQ(dotted, "127.0.0.1");
    SYS_MEM_FREE(dotted);

    // 65535 is the highest valid port; -1 and 65536 below are the values just outside the range.
    ASSERT_EQ(SYS_SocketNew(&s, "127.0.0.1", 65535), 0);
    EXPECT_EQ(s.port, 65535);
    EXPECT_EQ(ntohs(s.address.sin_port), 65535);
    EXPECT_EQ(s.address.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // 16 is the size of a sockaddr_in.
    EXPECT_EQ(s.address_length, 16);
    EXPECT_EQ(s.fd, -1);
    EXPECT_EQ(s.on_error, nullptr);
    SYS_SocketClose(&s);  // never connected: code 10, nothing closed
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);

    for (int32_t port : {-1, 65536}) {
        EXPECT_EQ(SYS_SocketNew(&s, "127.0.0.1", port), -1);
        EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
    }
    EXPECT_EQ(SYS_SocketNew(nullptr, "127.0.0.1", 1), -1);
    EXPECT_EQ(SYS_GetError(), ERR_INVALID_ARGUMENT);
}

TEST(Socket, RefusedConnectAndLogLines) {
    // Static, so the capture-less lambdas passed as callbacks can write to them.
    static std::string error_message;
    static int connecting_calls;
    auto r = vxtest::run_child(
        [] {
            start_logging();
            int port = closed_port();
            SYS_Socket_t s;
            if (SYS_SocketNew(&s, "127.0.0.1", port) != 0) return 1;
            SYS_SocketSetConnecting(&s, [](SYS_Socket_p) { ++connecting_calls; });
            SYS_SocketSetError(&s, [](SYS_Socket_p, const char* message) { error_message = message; });
            if (SYS_SocketConnect(&s) != -1 || SYS_GetError() != ERR_SOCKET_CONNECT) return 2;
            // After the failure, both errno and SYS_SocketLastErrno still hold ECONNREFUSED.
            if (errno != ECONNREFUSED || SYS_SocketLastErrno() != ECONNREFUSED) return 3;
            if (s.fd != -1 || s.connected != 0 || connecting_calls != 1) return 4;
            if (error_message != "connect error: Connection refused") return 5;
            // A zero length is an argument error, while a one-byte send on an unconnected record
            // fails as a send error.
            if (SYS_SocketSend(&s, "x", 0) != -1 || SYS_GetError() != ERR_INVALID_ARGUMENT) return 6;
            if (SYS_SocketSend(&s, "x", 1) != -1 || SYS_GetError() != ERR_SOCKET_SEND)
                return 7;  // not connected
            // The port is printed so the parent can build the expected log lines.
            std::printf("%d", port);
            SYS_SocketClose(&s);
            SYS_LogDone();
            return 0;
        },
        kTimeout);
    ASSERT_EQ(r.exit_code, 0);
    std::string at = "127.0.0.1:" + r.out;
    // The one-byte send on the unconnected record adds no line of its own; only the zero-length
    // send logs the wrong-parameter line.
    EXPECT_EQ(socket_lines(r), "[netzwerk][F:L:f()] new socket: " + at +
                                   "\n"
                                   "[netzwerk][F:L:f()] connect: " +
                                   at +
                                   "\n"
                                   "[netzwerk][F:L:f()] connect error: Connection refused (111)\n"
                                   "[netzwerk][F:L:f()] SYS_SocketSend : wrong parameter.\n"
                                   "[netzwerk][F:L:f()] close: " +
                                   at + "\n");
}

// Accept of a new connection, then of data on it; lines of every ending; close with its callback.
TEST(Socket, ListenAcceptAndLines) {
    auto r = vxtest::run_child(
        [] {
            static SYS_Socket_p disconnected;
            static int32_t reason = -1;
            SYS_Socket_t l;
            int port = listen_on_loopback(l);
            if (port <= 0) return 1;
            // Set on the listener; each accepted client copies it, as the check on on_disconnect
            // below shows.
            SYS_SocketSetDisconnect(&l, [](SYS_Socket_p s, int32_t why) {
                disconnected = s;
                reason = why;
            });
            std::thread peer([port] {
                int fd = raw_connect(port);
                // Two lines ended by newlines, then "xy" with no ending before the peer closes.
                raw_send(fd, "0123456789\nabcdefgh\nxy");
                close(fd);
            });
            SYS_Socket_p c1 = nullptr, c2 = nullptr;
            // The first accept yields a new connection: accepted is 1, and the client has its own
            // descriptor and host string.
            if (SYS_SocketAccept(&l, &c1) != 0 || !c1) return 2;
            if (c1->accepted != 1 || c1->connected != 1 || c1->listener != &l || c1->fd == l.fd) return 3;
            if (std::string(c1->host) != "127.0.0.1" || c1->host == l.host || c1->port <= 0) return 4;
            if (!FD_ISSET(c1->fd, &l.clients) || c1->on_disconnect != l.on_disconnect) return 5;
            // The second accept reports the data waiting on c1: accepted is 0, and it shares c1's
            // descriptor and port.
            if (SYS_SocketAccept(&l, &c2) != 0 || !c2) return 6;  // the data waiting on c1
            if (c2->accepted != 0 || c2->connected != 1 || c2->fd != c1->fd || c2->port != c1->port) return 7;
            peer.join();

            char line[64];
            std::string out;
            // Appends "result:last error:buffer|" for each call.
            auto gets = [&](int32_t size) {
                int32_t result = SYS_SocketFGets(c1, line, size);
                out += std::to_string(result) + ":" + std::to_string(SYS_GetError()) + ":" + line + "|";
            };
            gets(64);
            // Trace: size 64 returns "0123456789\n"; size 5 fills "abcd" and returns -1 with a
            // code; the next call returns "efgh\n"; the last returns "xy" with -1 and another code
            // because the peer closed before a newline.
            gets(5);
            gets(64);
            gets(64);
            // A buffer of 1 leaves room only for the terminator, so the call is an argument error.
            if (SYS_SocketFGets(c1, line, 1) != -1 || SYS_GetError() != ERR_INVALID_ARGUMENT) return 8;

            int fd = c1->fd;
            // Close calls on_disconnect with reason 0, takes the descriptor out of the listener's
            // set and clears fd, host and connected; the caller still owns and frees the record.
            SYS_SocketClose(c1);
            if (disconnected != c1 || reason != 0 || SYS_GetError() != 0) return 9;
            if (FD_ISSET(fd, &l.clients) || c1->fd != -1 || c1->host || c1->connected) return 10;
            SYS_MEM_FREE(c1);
            // c2 is not closed because its descriptor is c1's and is already closed; only its host
            // and record are freed.
            SYS_MEM_FREE(c2->host);  // shares the descriptor closed above
            SYS_MEM_FREE(c2);

            std::thread second([port] {
                int fd = raw_connect(port);
                raw_send(fd, "hello");
                close(fd);
            });
            SYS_Socket_p c3 = nullptr;
            if (SYS_SocketAccept(&l, &c3) != 0 || !c3 || c3->accepted != 1) return 11;
            second.join();
            char raw[64] = {};
            int32_t got = SYS_SocketRead(c3, raw, sizeof raw);
            // The first read returns the 5 bytes of "hello", and the second returns 0 because the
            // peer has closed; the zero-filled buffer keeps raw terminated.
            int32_t after = SYS_SocketRead(c3, raw + 5, sizeof raw - 5);
            out += std::to_string(got) + ":" + raw + ":" + std::to_string(after);
            // Unwatch removes c3 from the listener's set but leaves its descriptor open for the
            // close below.
            if (SYS_SocketUnwatch(c3) != 0 || FD_ISSET(c3->fd, &l.clients)) return 12;
            SYS_SocketClose(c3);
            SYS_MEM_FREE(c3);
            SYS_SocketClose(&l);
            std::printf("%s", out.c_str());
            return 0;
        },
        kTimeout);
    ASSERT_EQ(r.exit_code, 0) << "128 + 9 means it timed out";
    EXPECT_EQ(r.out, "0:0:0123456789\n|-1:2010:abcd|0:0:efgh\n|-1:2011:xy|5:hello:0");
}

TEST(Socket, PeerGoneGivesErrorsNotSigpipe) {
    auto r = vxtest::run_child(
        [] {
            SYS_Socket_t l;
            int port = listen_on_loopback(l);
            if (port <= 0) return 1;
            std::thread peer([port] {
                int fd = raw_connect(port);
                // A linger of zero makes close send a reset instead of a normal shutdown.
                linger off{1, 0};  // reset the connection on close
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
                close(fd);
            });
            SYS_Socket_p c = nullptr;
            if (SYS_SocketAccept(&l, &c) != 0 || !c) return 2;
            peer.join();
            static char block[65536];
            int failures = 0;
            // Sends 64 KB blocks until two ERR_SOCKET_SEND failures, at most 100 tries, because
            // early sends can still be accepted into the local buffer before the reset is seen.
            for (int i = 0; i < 100 && failures < 2; ++i)
                if (SYS_SocketSend(c, block, sizeof block) != 0)
                    failures += SYS_GetError() == ERR_SOCKET_SEND;
            if (failures < 2) return 3;
            char line[16];
            int32_t read = SYS_SocketFGets(c, line, sizeof line);
            int32_t code = SYS_GetError();
            // After a reset, either code is accepted, depending on what the receive sees first.
            if (read != -1 || (code != ERR_SOCKET_CLOSED && code != ERR_SOCKET_RECEIVE)) return 4;
            SYS_SocketClose(c);
            SYS_MEM_FREE(c);
            SYS_SocketClose(&l);
            return 0;
        },
        kTimeout);
    EXPECT_EQ(r.exit_code, 0) << "141 means SIGPIPE ended it";
}

TEST(Socket, ArgumentErrorsAndDescriptorZero) {
    auto r = vxtest::run_child([] {
        // Standard input stays open whatever a zeroed record is asked to do.
        if (fcntl(0, F_GETFD) < 0 && open("/dev/null", O_RDONLY) != 0) return 1;
        // A zeroed record has fd 0; closing, reading or unwatching it must not touch standard
        // input.
        SYS_Socket_t zero{};
        SYS_SocketClose(&zero);
        if (fcntl(0, F_GETFD) < 0) return 2;
        char buffer[8];
        if (SYS_SocketRead(&zero, buffer, sizeof buffer) != -1 || SYS_GetError() != ERR_INVALID_ARGUMENT)
            return 3;
        if (SYS_SocketFGets(&zero, buffer, sizeof buffer) != -1 || SYS_GetError() != ERR_INVALID_ARGUMENT)
            return 4;
        if (SYS_SocketUnwatch(&zero) != -1 || SYS_GetError() != ERR_INVALID_ARGUMENT) return 5;
        if (SYS_SocketUnwatch(nullptr) != -1 || SYS_GetError() != ERR_INVALID_ARGUMENT) return 6;
        // Preset to a non-null value to show that a failed accept clears it.
        SYS_Socket_p client = reinterpret_cast<SYS_Socket_p>(1);
        if (SYS_SocketAccept(&zero, &client) != -1 || client != nullptr) return 7;  // never listened
        SYS_SocketSetError(nullptr, [](SYS_Socket_p, const char*) {});
        if (SYS_GetError() != ERR_INVALID_ARGUMENT) return 8;
        SYS_SocketSetRead(&zero, nullptr);
        if (SYS_GetError() != ERR_INVALID_ARGUMENT) return 9;
        if (SYS_SocketInit() != 0) return 10;
        // An error left over from earlier must be cleared by a successful SYS_SocketDone.
        SYS_SetError(5);
        if (SYS_SocketDone() != 0 || SYS_GetError() != 0) return 11;
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
