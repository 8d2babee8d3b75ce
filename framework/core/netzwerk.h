// A thin IPv4 TCP layer: connect, or listen and wait for connections and data, send whole
// buffers, receive raw data or lines. Every call blocks its thread; a listener and its clients
// belong to one thread. It is a plain transport: nothing is authenticated or encrypted.
#pragma once
#include <netinet/in.h>
#include <sys/select.h>

#include <cstdint>

struct SYS_Socket_t;
using SYS_Socket_p = SYS_Socket_t*;

using SYS_SocketConnect_t = void (*)(SYS_Socket_p socket);
using SYS_SocketConnecting_t = void (*)(SYS_Socket_p socket);
using SYS_SocketError_t = void (*)(SYS_Socket_p socket, const char* message);
using SYS_SocketDisconnect_t = void (*)(SYS_Socket_p socket, int32_t reason);
using SYS_SocketRead_t = void (*)(SYS_Socket_p socket, char* data, int32_t length);  // stored only

// Owned by the caller and filled by SYS_SocketNew; records of accepted clients are tracked
// blocks made by SYS_SocketAccept.
struct SYS_Socket_t {
    int32_t fd;  // -1 while the record holds no descriptor
    char* host;  // tracked copy of the host name, or of an accepted peer's dotted address
    int32_t port;
    int32_t connected;
    int32_t accepted;  // 1 for the record of a newly accepted connection
    int32_t reserved;
    int32_t address_length;
    sockaddr_in address;
    fd_set clients;  // a listener's watched descriptors: itself and its accepted clients
    fd_set ready;    // work copy for select
    SYS_SocketConnect_t on_connect;
    SYS_SocketConnecting_t on_connecting;
    SYS_SocketError_t on_error;
    SYS_SocketDisconnect_t on_disconnect;
    SYS_SocketRead_t on_read;
    SYS_Socket_p listener;  // for an accepted client, the listening record
};

void SYS_SocketSetConnect(SYS_Socket_p socket, SYS_SocketConnect_t callback);
void SYS_SocketSetConnecting(SYS_Socket_p socket, SYS_SocketConnecting_t callback);
void SYS_SocketSetError(SYS_Socket_p socket, SYS_SocketError_t callback);
void SYS_SocketSetDisconnect(SYS_Socket_p socket, SYS_SocketDisconnect_t callback);
void SYS_SocketSetRead(SYS_Socket_p socket, SYS_SocketRead_t callback);

// The system error number of the last failed connect (0 after a successful one).
int32_t SYS_SocketLastErrno();
int32_t SYS_SocketInit();
int32_t SYS_SocketDone();

char* SYS_SocketResolve(const char* host);  // tracked dotted IPv4 text, or null
int32_t SYS_SocketNew(SYS_Socket_p socket, const char* host, int32_t port);
int32_t SYS_SocketConnect(SYS_Socket_p socket);
int32_t SYS_SocketListen(SYS_Socket_p socket);
// Waits for a new connection or for data on an accepted one; *client receives a new tracked
// record (released by the caller with SYS_MEM_FREE after SYS_SocketClose), null on failure.
int32_t SYS_SocketAccept(SYS_Socket_p listener, SYS_Socket_p* client);
int32_t SYS_SocketUnwatch(SYS_Socket_p client);
int32_t SYS_SocketSend(SYS_Socket_p socket, const void* data, int32_t length);
int32_t SYS_SocketRead(SYS_Socket_p socket, void* buffer, int32_t size);
int32_t SYS_SocketFGets(SYS_Socket_p socket, char* buffer, int32_t size);
void SYS_SocketClose(SYS_Socket_p socket);
