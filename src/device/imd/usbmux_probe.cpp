#include "device/imd/usbmux_probe.h"

#include <cstdlib>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
using Socket = SOCKET;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
constexpr const char* DEFAULT_ADDRESS = "127.0.0.1:27015";
void close_socket(Socket s) { ::closesocket(s); }
Socket open_socket(int family, int type, int protocol) { return ::socket(family, type, protocol); }
// Sockets need the library started; each start is matched by a cleanup.
struct Sockets {
    bool ready = false;
    Sockets() {
        WSADATA data;
        ready = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Sockets() {
        if (ready) ::WSACleanup();
    }
};
#else
using Socket = int;
constexpr Socket NO_SOCKET = -1;
constexpr const char* DEFAULT_ADDRESS = "UNIX:/var/run/usbmuxd";
void close_socket(Socket s) { ::close(s); }
Socket open_socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }
struct Sockets {
    bool ready = true;
};

bool unix_socket_reachable(const std::string& path) {
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    if (path.size() >= sizeof(target.sun_path)) return false;
    std::memcpy(target.sun_path, path.c_str(), path.size() + 1);
    const Socket fd = open_socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd == NO_SOCKET) return false;
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0;
    close_socket(fd);
    return ok;
}
#endif

}  // namespace

bool usbmux_reachable() {
    std::string address = DEFAULT_ADDRESS;
    if (const char* configured = std::getenv("USBMUXD_SOCKET_ADDRESS"); configured && *configured) address = configured;
    if (address.rfind("UNIX:", 0) == 0) {
#if defined(_WIN32)
        return false;  // no such sockets for usbmuxd here
#else
        return unix_socket_reachable(address.substr(5));
#endif
    }
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    const Sockets sockets;
    if (!sockets.ready) return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(address.substr(0, colon).c_str(), address.substr(colon + 1).c_str(), &hints, &found) != 0)
        return false;
    bool ok = false;
    for (addrinfo* a = found; a && !ok; a = a->ai_next) {
        const Socket fd = open_socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd == NO_SOCKET) continue;
        ok = ::connect(fd, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0;
        close_socket(fd);
    }
    ::freeaddrinfo(found);
    return ok;
}
