/*
 * Provides a blocking IPv4 TCP transport over POSIX sockets, built around a caller-held
 * SYS_Socket_t record. SYS_SocketNew resolves the host into the record's address.
 * SYS_SocketConnect then dials that address, or SYS_SocketListen binds to it and starts a watched
 * descriptor set. SYS_SocketAccept waits on that set with select and returns a fresh record,
 * either for a new connection or for data on one accepted earlier. Send, Read and FGets work on
 * connected records. Close calls the disconnect callback, drops the descriptor from its listener's
 * set and frees the host copy. Every call clears the framework error first and reports failures
 * through sys_fail, and the last connect errno is one value shared by all records.
 */
#include "framework/core/netzwerk.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/core/log.h"
#include "framework/core/mem.h"
#include "framework/core/str.h"

namespace {

// Shared by every record and thread: set to errno by a failed SYS_SocketConnect and reset to 0
// when each connect starts.
int32_t last_connect_errno = 0;

// Returns strerror_r's result directly, which relies on the GNU form that returns the text
// pointer, and that pointer need not be buffer.
const char* error_text(int number, char* buffer, size_t size) { return strerror_r(number, buffer, size); }

// A descriptor the layer may own: never 0, so that a zeroed record can never close standard
// input; a socket that comes out as 0 (standard input was closed) is moved above it.
int off_standard_input(int fd) {
    if (fd != 0) return fd;
    // F_DUPFD_CLOEXEC with 1 takes the lowest free descriptor from 1 up and keeps close-on-exec;
    // if it fails, moved is -1 and descriptor 0 is still closed.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    // close may overwrite errno, so the dup's error is saved and restored for the caller to
    // report.
    int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

// select can watch only descriptors below FD_SETSIZE.
bool watchable(int fd) { return fd >= 0 && fd < FD_SETSIZE; }

// The first IPv4 address of the host; 0 or getaddrinfo's error.
int lookup(const char* host, in_addr* out) {
    // Restricting to AF_INET stream results is what makes the sockaddr_in cast below valid.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The getaddrinfo code is returned unchanged so SYS_SocketNew can tell EAI_NONAME apart from
    // other lookup failures.
    int result = getaddrinfo(host, nullptr, &hints, &found);
    if (result != 0) return result;
    *out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return 0;
}

char* dotted_copy(in_addr address) {
    // Starts empty, so a failed inet_ntop still yields an empty tracked copy rather than garbage;
    // null comes back only when memory runs out.
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return SYS_StrDup(text);
}

// A new TCP socket for the record, or -1 after reporting the failure.
int open_socket(SYS_Socket_p s) {
    // A failed socket gives -1, which off_standard_input passes through because only 0 is moved.
    int fd = off_standard_input(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd >= 0) return fd;
    int number = errno;
    char text[256];
    SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] !!! socket creation error ( %d -> %s ).\n", SYS_HERE, number,
                 error_text(number, text, sizeof text));
    // The error text is formatted a second time into a 255-byte message, which snprintf truncates
    // rather than overflows.
    if (s->on_error) {
        char message[255];
        std::snprintf(message, sizeof message, "socket: %s", error_text(number, text, sizeof text));
        SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] %s\n", SYS_HERE, message);
        s->on_error(s, message);
    }
    return -1;
}

// connect that survives a signal: after EINTR the connection goes on in the background, so
// wait for it to finish and take its result.
int connect_fully(int fd, const sockaddr_in& address) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    if (errno != EINTR) return -1;
    // POLLOUT becomes ready once the interrupted connect completes, whether it succeeded or
    // failed; the timeout -1 waits without limit and EINTR just waits again.
    pollfd p{fd, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0)
        if (errno != EINTR) return -1;
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR holds the background connect's outcome; copying it into errno lets the caller read
    // it as if connect itself had failed.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
    if (error == 0) return 0;
    errno = error;
    return -1;
}

ssize_t receive(int fd, void* buffer, size_t size) {
    ssize_t got;
    // Only EINTR is retried; 0 means the peer closed and is passed up unchanged.
    do got = recv(fd, buffer, size, 0);
    while (got < 0 && errno == EINTR);
    return got;
}

// Fills the client record from its peer's address and descriptor.
bool fill_peer(SYS_Socket_p client, int fd, const sockaddr_in& peer) {
    // Descriptor, address and port are stored even when the host copy fails, so false means only
    // that host is null.
    client->address = peer;
    client->port = ntohs(peer.sin_port);
    client->host = dotted_copy(peer.sin_addr);
    client->fd = fd;
    return client->host != nullptr;
}

// Releases the client record that SYS_SocketAccept allocated and returns sys_fail's result for
// code.
int32_t fail_accept(SYS_Socket_p* out, int32_t code) {
    SYS_MEM_FREE(*out);
    return sys_fail(code);
}

}  // namespace

// Each setter clears the error, rejects a null record or null callback with ERR_INVALID_ARGUMENT
// while keeping the previous callback, and otherwise stores the pointer.
void SYS_SocketSetConnect(SYS_Socket_p s, SYS_SocketConnect_t callback) {
    SYS_ClearError();
    if (!s || !callback) return SYS_SetError(ERR_INVALID_ARGUMENT);
    s->on_connect = callback;
}

void SYS_SocketSetConnecting(SYS_Socket_p s, SYS_SocketConnecting_t callback) {
    SYS_ClearError();
    if (!s || !callback) return SYS_SetError(ERR_INVALID_ARGUMENT);
    s->on_connecting = callback;
}

void SYS_SocketSetError(SYS_Socket_p s, SYS_SocketError_t callback) {
    SYS_ClearError();
    if (!s || !callback) return SYS_SetError(ERR_INVALID_ARGUMENT);
    s->on_error = callback;
}

void SYS_SocketSetDisconnect(SYS_Socket_p s, SYS_SocketDisconnect_t callback) {
    SYS_ClearError();
    if (!s || !callback) return SYS_SetError(ERR_INVALID_ARGUMENT);
    s->on_disconnect = callback;
}

void SYS_SocketSetRead(SYS_Socket_p s, SYS_SocketRead_t callback) {
    SYS_ClearError();
    if (!s || !callback) return SYS_SetError(ERR_INVALID_ARGUMENT);
    s->on_read = callback;
}

int32_t SYS_SocketLastErrno() {
    SYS_ClearError();
    return last_connect_errno;
}

// No setup or teardown is done; both only clear the error and return 0.
int32_t SYS_SocketInit() {
    SYS_ClearError();
    return 0;
}

int32_t SYS_SocketDone() {
    SYS_ClearError();
    return 0;
}

char* SYS_SocketResolve(const char* host) {
    SYS_ClearError();
    if (!host) return sys_fail_null(ERR_INVALID_ARGUMENT);
    in_addr address{};
    if (lookup(host, &address) != 0) return sys_fail_null(ERR_SOCKET_RESOLVE);
    char* dotted = dotted_copy(address);
    if (!dotted) return sys_fail_null(ERR_NO_MEMORY);
    SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] resolve '%s' to '%s'\n", SYS_HERE, host, dotted);
    return dotted;
}

int32_t SYS_SocketNew(SYS_Socket_p s, const char* host, int32_t port) {
    SYS_ClearError();
    // Port 0 is accepted; the range is 0 to 65535 inclusive.
    if (!s || !host || port < 0 || port > 65535) return sys_fail(ERR_INVALID_ARGUMENT);
    // The whole record is zeroed, including callbacks and sets, so callbacks must be set after
    // this call, not before.
    std::memset(s, 0, sizeof *s);
    // -1 marks "no descriptor", so a Close of a record that never connected skips close.
    s->fd = -1;
    s->host = SYS_StrDup(host);
    if (!s->host) return sys_fail(ERR_NO_MEMORY);
    in_addr address{};
    if (int result = lookup(host, &address)) {
        SYS_MEM_FREE(s->host);
        // EAI_NONAME maps to ERR_SOCKET_NO_HOST and any other resolver error to ERR_SOCKET_LOOKUP;
        // the host copy is freed so nothing tracked is left behind.
        return sys_fail(result == EAI_NONAME ? ERR_SOCKET_NO_HOST : ERR_SOCKET_LOOKUP);
    }
    s->port = port;
    SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] new socket: %s:%d\n", SYS_HERE, s->host, port);
    // This one address serves both roles: Connect dials it and Listen binds to it.
    s->address_length = sizeof(sockaddr_in);
    s->address.sin_family = AF_INET;
    s->address.sin_port = htons(static_cast<uint16_t>(port));
    s->address.sin_addr = address;
    return 0;
}

int32_t SYS_SocketConnect(SYS_Socket_p s) {
    SYS_ClearError();
    if (!s) return sys_fail(ERR_INVALID_ARGUMENT);
    last_connect_errno = 0;
    SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] connect: %s:%d\n", SYS_HERE, s->host ? s->host : "", s->port);
    // Called before the socket exists, so the callback cannot use s->fd; Listen calls it the same
    // way.
    if (s->on_connecting) s->on_connecting(s);
    s->fd = open_socket(s);
    if (s->fd < 0) return sys_fail(ERR_SOCKET_CREATE);
    if (connect_fully(s->fd, s->address) == 0) {
        s->connected = 1;
        if (s->on_connect) s->on_connect(s);
        return 0;
    }
    // errno is captured before close, logging and the error callback can change it, and it is put
    // back before sys_fail.
    last_connect_errno = errno;
    close(s->fd);
    s->fd = -1;
    char text[256], message[255];
    std::snprintf(message, sizeof message, "connect error: %s",
                  error_text(last_connect_errno, text, sizeof text));
    SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] %s (%d)\n", SYS_HERE, message, last_connect_errno);
    if (s->on_error) s->on_error(s, message);
    errno = last_connect_errno;
    return sys_fail(ERR_SOCKET_CONNECT);
}

int32_t SYS_SocketListen(SYS_Socket_p s) {
    SYS_ClearError();
    if (!s) return sys_fail(ERR_INVALID_ARGUMENT);
    if (s->on_connecting) s->on_connecting(s);
    s->fd = open_socket(s);
    if (s->fd < 0) return sys_fail(ERR_SOCKET_CREATE);
    // A descriptor at or above FD_SETSIZE could not enter the clients set that Accept selects on,
    // so the listener is refused.
    if (!watchable(s->fd)) {
        close(s->fd);
        s->fd = -1;
        return sys_fail(ERR_SOCKET_CREATE);
    }
    char text[256];
    if (bind(s->fd, reinterpret_cast<const sockaddr*>(&s->address), sizeof s->address) != 0) {
        SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] unable to bind to socket (%s)...\n", SYS_HERE,
                     error_text(errno, text, sizeof text));
        return sys_fail(ERR_SOCKET_BIND);
    }
    // Backlog of 8 pending connections.
    if (listen(s->fd, 8) != 0) {
        SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] unable listen (%s)...\n", SYS_HERE,
                     error_text(errno, text, sizeof text));
        return sys_fail(ERR_SOCKET_LISTEN);
    }
    // The watched set starts with only the listening descriptor; Accept adds clients to it, and
    // Unwatch and Close remove them.
    FD_ZERO(&s->clients);
    FD_SET(s->fd, &s->clients);
    return 0;
}

int32_t SYS_SocketAccept(SYS_Socket_p listener, SYS_Socket_p* out) {
    SYS_ClearError();
    if (!out) return sys_fail(ERR_INVALID_ARGUMENT);
    *out = nullptr;
    // Without a listening descriptor the watched set is empty and select would wait forever.
    if (!listener || !watchable(listener->fd)) return sys_fail(ERR_INVALID_ARGUMENT);
    auto* client = static_cast<SYS_Socket_p>(SYS_MemGet(sizeof(SYS_Socket_t), " in: SYS_SocketAccept"));
    if (!client) return sys_fail(ERR_NO_MEMORY);
    // A fresh record: only the callbacks and the listener come from the listening record.
    client->fd = -1;
    client->address_length = sizeof(sockaddr_in);
    client->on_connect = listener->on_connect;
    client->on_connecting = listener->on_connecting;
    client->on_error = listener->on_error;
    client->on_disconnect = listener->on_disconnect;
    client->on_read = listener->on_read;
    client->listener = listener;
    *out = client;

    char text[256];
    int ready;
    do {
        // select overwrites its set, so the watched set is copied into ready before every call,
        // including a retry after EINTR.
        listener->ready = listener->clients;
        // No timeout: blocks until the listener or an accepted client is readable.
        ready = select(FD_SETSIZE, &listener->ready, nullptr, nullptr, nullptr);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] select() error: %s\n", SYS_HERE,
                     error_text(errno, text, sizeof text));
        return fail_accept(out, ERR_SOCKET_ACCEPT);
    }

    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // A pending connection wins over client data in the same round; that data is reported by a
    // later call.
    if (FD_ISSET(listener->fd, &listener->ready)) {
        int fd;
        // Retried on EINTR, and the new descriptor is close-on-exec.
        do fd = accept4(listener->fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        fd = off_standard_input(fd);
        if (fd < 0) {
            SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] unable to accept new connection (%s)...\n", SYS_HERE,
                         error_text(errno, text, sizeof text));
            return fail_accept(out, ERR_SOCKET_ACCEPT);
        }
        // A client descriptor too large for the set could never be reported by select, so it is
        // closed and refused.
        if (!watchable(fd)) {
            close(fd);
            return fail_accept(out, ERR_SOCKET_ACCEPT);
        }
        if (!fill_peer(client, fd, peer)) {
            close(fd);
            return fail_accept(out, ERR_NO_MEMORY);
        }
        SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] incoming connection from %s:%d (%d)\n", SYS_HERE,
                     client->host, client->port, fd);
        // From now on, data from this client makes a later SYS_SocketAccept return a record for
        // it.
        FD_SET(fd, &listener->clients);
        // accepted is set only here, which tells the caller this record is a new connection rather
        // than a data report.
        client->accepted = 1;
        client->connected = 1;
        return 0;
    }
    // Data from a client accepted earlier: the lowest readable descriptor.
    for (int fd = 0; fd < FD_SETSIZE; ++fd) {
        if (fd == listener->fd || !FD_ISSET(fd, &listener->ready)) continue;
        // Fills host and port of the already accepted peer. For example, with descriptors 5 and 7
        // both readable, this call reports 5 and the next call reports 7.
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
        if (!fill_peer(client, fd, peer)) return fail_accept(out, ERR_NO_MEMORY);
        // accepted is left as allocated, marking the record as a data report for a connection
        // accepted earlier.
        client->connected = 1;
        break;
    }
    // Also reached when select reported nothing this loop picks up; the record is then returned
    // without a descriptor.
    return 0;
}

int32_t SYS_SocketUnwatch(SYS_Socket_p client) {
    SYS_ClearError();
    if (!client || !client->connected) return sys_fail(ERR_INVALID_ARGUMENT);
    // Only stops select from watching the descriptor; it stays open and the record stays usable
    // for Send and Read.
    if (client->listener && watchable(client->fd)) FD_CLR(client->fd, &client->listener->clients);
    return 0;
}

int32_t SYS_SocketSend(SYS_Socket_p s, const void* data, int32_t length) {
    SYS_ClearError();
    if (!s || !data || length <= 0) {
        SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] %s : wrong parameter.\n", SYS_HERE, __func__);
        return sys_fail(ERR_INVALID_ARGUMENT);
    }
    if (!s->connected) return sys_fail(ERR_SOCKET_SEND);
    const char* at = static_cast<const char*>(data);
    size_t left = static_cast<size_t>(length);
    // send may write part of the buffer. For example, with 1000 bytes, a send of 600 leaves 400
    // for the next round; EINTR retries with the same remainder.
    while (left > 0) {
        // MSG_NOSIGNAL: a peer that went away gives EPIPE, not a signal that ends the process.
        ssize_t sent = send(s->fd, at, left, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) {
            char text[256];
            SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] %s : sending error : %s\n", SYS_HERE, __func__,
                         error_text(errno, text, sizeof text));
            return sys_fail(ERR_SOCKET_SEND);
        }
        at += sent;
        left -= static_cast<size_t>(sent);
    }
    return 0;
}

int32_t SYS_SocketRead(SYS_Socket_p s, void* buffer, int32_t size) {
    SYS_ClearError();
    if (!s || !buffer || size <= 0 || !s->connected) return sys_fail(ERR_INVALID_ARGUMENT);
    // Returns the byte count, or 0 when the peer has closed, which is not treated as an error.
    ssize_t got = receive(s->fd, buffer, static_cast<size_t>(size));
    if (got < 0) {
        char text[256];
        SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] %s : receive error : %s\n", SYS_HERE, __func__,
                     error_text(errno, text, sizeof text));
        return sys_fail(ERR_SOCKET_RECEIVE);
    }
    return static_cast<int32_t>(got);
}

int32_t SYS_SocketFGets(SYS_Socket_p s, char* buffer, int32_t size) {
    SYS_ClearError();
    // At least 2 bytes are needed: one for a character and one for the terminator.
    if (!s || !buffer || size < 2 || !s->connected) return sys_fail(ERR_INVALID_ARGUMENT);
    int32_t used = 0;
    // One byte per recv, so nothing past the newline is consumed. For example, with size 4 and
    // input "abcdef\n", the buffer ends as "abc" with ERR_SOCKET_LINE_LONG, and "def\n" stays
    // unread.
    while (used < size - 1) {
        char c;
        ssize_t got = receive(s->fd, &c, 1);
        // A close before the newline still leaves the partial line terminated in buffer.
        if (got == 0) {
            buffer[used] = 0;
            return sys_fail(ERR_SOCKET_CLOSED);
        }
        if (got < 0) {
            buffer[used] = 0;
            char text[256];
            SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] %s : error in receving : %s\n", SYS_HERE, __func__,
                         error_text(errno, text, sizeof text));
            return sys_fail(ERR_SOCKET_RECEIVE);
        }
        buffer[used++] = c;
        // The newline is kept in the buffer, before the terminator.
        if (c == '\n') {
            buffer[used] = 0;
            return 0;
        }
    }
    buffer[used] = 0;
    return sys_fail(ERR_SOCKET_LINE_LONG);
}

void SYS_SocketClose(SYS_Socket_p s) {
    SYS_ClearError();
    if (!s) return SYS_SetError(ERR_INVALID_ARGUMENT);
    // Runs first with reason 0, even for a record that never connected.
    if (s->on_disconnect) s->on_disconnect(s, 0);
    // An unconnected record sets the error but is still cleaned up below.
    if (!s->connected)
        SYS_SetError(ERR_INVALID_ARGUMENT);
    else if (s->listener && watchable(s->fd))
        FD_CLR(s->fd, &s->listener->clients);
    SYS_LogLevel(2, "[netzwerk][%s:%d:%s()] close: %s:%d\n", SYS_HERE, s->host ? s->host : "", s->port);
    // Descriptor 0 is never owned here, so only values above it are closed.
    if (s->fd > 0) close(s->fd);
    s->fd = -1;
    // Only the host copy is released; an accepted record itself is freed separately by the caller
    // with SYS_MEM_FREE.
    SYS_MEM_FREE(s->host);
    s->connected = 0;
}
