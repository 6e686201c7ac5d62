#include "device/wire/wire_link.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <cstring>

#include "device/device_backend.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#endif

namespace device_wire {
namespace {

using device_backend::BackendError;
using device_backend::FailureKind;

#if defined(_WIN32)
using Socket = SOCKET;
constexpr Socket NO_SOCKET = INVALID_SOCKET;
void close_socket(Socket s) { ::closesocket(s); }
// Sockets need the library started once in the process; it is ended with it.
bool sockets_ready() {
    static const struct Started {
        bool ok;
        Started() {
            WSADATA data;
            ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }
        ~Started() {
            if (ok) ::WSACleanup();
        }
    } started;
    return started.ok;
}
#else
using Socket = int;
constexpr Socket NO_SOCKET = -1;
void close_socket(Socket s) { ::close(s); }
bool sockets_ready() {
    // A phone unplugged during a TLS write makes the write a broken pipe:
    // that must fail the one operation, not end the program.
    static const bool ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    return ignored || true;
}
#endif

// A backstop under the waits below: a TLS handshake or a record that stops
// half-way must not hold the thread for ever.
void limit_blocking(Socket fd, Milliseconds limit) {
#if defined(_WIN32)
    const DWORD ms = static_cast<DWORD>(limit.count());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#endif
}

Socket connect_tcp(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return NO_SOCKET;
    Socket connected = NO_SOCKET;
    for (addrinfo* a = found; a && connected == NO_SOCKET; a = a->ai_next) {
        Socket fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd == NO_SOCKET) continue;
        if (::connect(fd, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) connected = fd;
        else close_socket(fd);
    }
    ::freeaddrinfo(found);
    return connected;
}

Socket connect_address(const std::string& address) {
    if (address.rfind("UNIX:", 0) == 0) {
#if defined(_WIN32)
        return NO_SOCKET;
#else
        const std::string path = address.substr(5);
        sockaddr_un target{};
        target.sun_family = AF_UNIX;
        if (path.size() >= sizeof(target.sun_path)) return NO_SOCKET;
        std::memcpy(target.sun_path, path.c_str(), path.size() + 1);
        Socket fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd == NO_SOCKET) return NO_SOCKET;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
            close_socket(fd);
            return NO_SOCKET;
        }
        return fd;
#endif
    }
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return NO_SOCKET;
    return connect_tcp(address.substr(0, colon), address.substr(colon + 1));
}

// Waits until the socket can be read (or written); false past `wait`.
bool socket_ready(Socket fd, bool writing, Milliseconds wait) {
#if defined(_WIN32)
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval limit{static_cast<long>(wait.count() / 1000), static_cast<long>((wait.count() % 1000) * 1000)};
    return ::select(0, writing ? nullptr : &set, writing ? &set : nullptr, nullptr, &limit) > 0;
#else
    pollfd p{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(wait.count()));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
#endif
}

}  // namespace

void fail(FailureKind kind, const std::string& text) { throw BackendError(kind, text); }

std::string usbmux_address() {
    if (const char* configured = std::getenv("USBMUXD_SOCKET_ADDRESS"); configured && *configured) return configured;
#if defined(_WIN32)
    return "127.0.0.1:27015";
#else
    return "UNIX:/var/run/usbmuxd";
#endif
}

struct Link::State {
    Socket fd = NO_SOCKET;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    ~State() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (fd != NO_SOCKET) close_socket(fd);
    }
};

Link::Link(std::unique_ptr<State> state) : state_(std::move(state)) {}
Link::~Link() = default;

std::unique_ptr<Link> Link::to_usbmux() {
    if (!sockets_ready()) fail(FailureKind::UsbmuxUnreachable, "sockets are not available");
    auto state = std::make_unique<State>();
    state->fd = connect_address(usbmux_address());
    if (state->fd == NO_SOCKET) fail(FailureKind::UsbmuxUnreachable, "usbmuxd is not reachable");
    auto link = std::unique_ptr<Link>(new Link(std::move(state)));
    limit_blocking(link->state_->fd, link->time_limit_);
    return link;
}

void Link::set_time_limit(Milliseconds limit) {
    time_limit_ = limit;
    limit_blocking(state_->fd, limit);
}

void Link::wait_for(bool writing) {
    if (!socket_ready(state_->fd, writing, time_limit_)) fail_silent(writing);
}

void Link::fail_silent(bool writing) const {
    const auto seconds = std::to_string((time_limit_.count() + 999) / 1000);
    fail(FailureKind::Silent, writing ? "the phone took no data for " + seconds + " s"
                                      : "the phone sent nothing for " + seconds + " s");
}

bool Link::readable(Milliseconds wait) {
    if (state_->ssl && SSL_pending(state_->ssl) > 0) return true;
    return socket_ready(state_->fd, false, wait);
}

void Link::send(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        std::size_t sent = 0;
        if (state_->ssl) {
            wait_for(true);
            if (SSL_write_ex(state_->ssl, bytes, size, &sent) != 1) fail(FailureKind::Other, "TLS write failed");
        } else {
            wait_for(true);
#if defined(_WIN32)
            const int n = ::send(state_->fd, bytes, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
#else
            const ssize_t n = ::send(state_->fd, bytes, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
#endif
            if (n <= 0) fail(FailureKind::Other, "the connection was closed");
            sent = static_cast<std::size_t>(n);
        }
        bytes += sent;
        size -= sent;
    }
}

void Link::receive(void* out, std::size_t size) {
    auto* bytes = static_cast<char*>(out);
    while (size > 0) {
        if (!readable(time_limit_)) fail_silent(false);
        std::size_t got = 0;
        if (state_->ssl) {
            if (SSL_read_ex(state_->ssl, bytes, size, &got) != 1) {
                // Bytes of an unfinished record: wait for the rest.
                if (SSL_get_error(state_->ssl, 0) == SSL_ERROR_WANT_READ) continue;
                fail(FailureKind::Other, "the connection was closed");
            }
        } else {
#if defined(_WIN32)
            const int n = ::recv(state_->fd, bytes, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
#else
            const ssize_t n = ::recv(state_->fd, bytes, size, 0);
            if (n < 0 && errno == EINTR) continue;
#endif
            if (n <= 0) fail(FailureKind::Other, "the connection was closed");
            got = static_cast<std::size_t>(n);
        }
        bytes += got;
        size -= got;
    }
}

void Link::start_tls(const std::string& certificate_pem, const std::string& private_key_pem) {
    BIO* cert_bio = BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size()));
    X509* certificate = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    state_->ctx = SSL_CTX_new(TLS_client_method());
    // The phone's certificate comes from pairing and is checked by the pair
    // record, not by a public authority; pairing keys are what they are.
    if (state_->ctx) SSL_CTX_set_security_level(state_->ctx, 0);
    const bool ready = state_->ctx && certificate && key && SSL_CTX_use_certificate(state_->ctx, certificate) == 1 &&
                       SSL_CTX_use_PrivateKey(state_->ctx, key) == 1;
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!ready) fail(FailureKind::PairingFatal, "the pair record's certificate or key cannot be used");
    state_->ssl = SSL_new(state_->ctx);
    SSL_set_fd(state_->ssl, static_cast<int>(state_->fd));
    if (!socket_ready(state_->fd, true, time_limit_) || SSL_connect(state_->ssl) != 1) {
        ERR_clear_error();
        fail(FailureKind::PairingFatal, "the TLS session with the phone could not begin");
    }
}

void Link::stop_tls() {
    if (!state_->ssl) return;
    SSL_shutdown(state_->ssl);
    SSL_free(state_->ssl);
    state_->ssl = nullptr;
    SSL_CTX_free(state_->ctx);
    state_->ctx = nullptr;
}

bool Link::secure() const { return state_->ssl != nullptr; }

}  // namespace device_wire
