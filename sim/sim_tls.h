#pragma once
// The phone's side of pairing and of lockdown's TLS sessions: its own RSA
// key (handed out as DevicePublicKey), the certificates of a pair record as
// a computer makes them, and a lockdown connection that turns to TLS after
// StartSession and back to plain text after StopSession.

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "sim_wire.h"

namespace sim {

// The phone's key pair, made once per run.
class DeviceKey {
public:
    DeviceKey();
    ~DeviceKey();
    DeviceKey(const DeviceKey&) = delete;
    DeviceKey& operator=(const DeviceKey&) = delete;

    EVP_PKEY* key() const { return key_; }
    // PKCS#1 "RSA PUBLIC KEY", the form a phone gives as DevicePublicKey.
    const std::string& public_key_pem() const { return public_pem_; }

private:
    EVP_PKEY* key_ = nullptr;
    std::string public_pem_;
};

// The certificates and keys of a pair record, PEM encoded, as a computer
// makes them when it pairs: a root, a host certificate and the device's
// certificate over the phone's own public key, both signed by the root.
struct PairCertificates {
    std::string root_certificate, root_private_key;
    std::string host_certificate, host_private_key;
    std::string device_certificate;
};
PairCertificates make_pair_certificates(const DeviceKey& device);

// One connection to a phone's service: plain, or TLS once started.
class Link {
public:
    explicit Link(int fd) : fd_(fd) {}
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    int fd() const { return fd_; }
    bool secure() const { return ssl_ != nullptr; }
    std::string tls_version() const { return ssl_ ? SSL_get_version(ssl_) : ""; }
    bool read(void* out, std::size_t size);
    bool write(const void* data, std::size_t size);

    // Answers the computer's TLS handshake as the phone, with the device
    // certificate the computer made for it (PEM) and the phone's key.
    bool start_tls(const std::string& device_certificate_pem, const DeviceKey& device);
    // Both sides say close_notify; the link is plain text again.
    void stop_tls();

private:
    int fd_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
};

// Framed property lists (a big-endian length, then the list) over a link.
Plist read_framed(Link& link);
bool send_framed(Link& link, const Plist& message);

}  // namespace sim
