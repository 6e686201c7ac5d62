/*
 * Makes the keys and certificates of a pairing and carries framed property lists over a connection
 * that can switch to TLS and back. make_pair_certificates issues the device certificate over the
 * key in DeviceKey; start_tls later needs that certificate with the same DeviceKey, or OpenSSL
 * rejects the pair as mismatched. Link treats a null ssl_ as plain text, so read_framed and
 * send_framed work unchanged in both states.
 */
#include "sim_tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <stdexcept>

#include "sim_phone.h"

namespace sim {
namespace {

// Real computers and phones use 2048 bits; the protocol is the same at 1024,
// and a simulator that starts many times a test run makes its keys at a
// tenth of the cost.
constexpr int KEY_BITS = 1024;
constexpr long TEN_YEARS_SECONDS = 60L * 60 * 24 * 365 * 10;
// How long the phone waits for the computer's close_notify after StopSession.
constexpr int CLOSE_NOTIFY_WAIT_MS = 2000;

// The pointer from BIO_get_mem_data belongs to the BIO, so the text is copied out here and callers
// may free the BIO afterwards.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string certificate_pem(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    std::string pem = bio_text(bio);
    BIO_free(bio);
    return pem;
}

// "RSA PRIVATE KEY", the form pair records hold.
std::string private_key_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::string pem = bio_text(bio);
    BIO_free(bio);
    return pem;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Extension values are built against this issuer and subject; for a self-signed certificate
    // both are the same object.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    if (X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value)) {
        // X509_add_ext stores a copy, so the extension made here must still be freed. When none
        // could be made, the certificate simply goes without it.
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
}

// A certificate over `subject_key`, issued by `issuer` (itself when null)
// and signed with `issuer_key`. Pairing certificates carry no names.
X509* make_certificate(EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* issuer_key, bool authority, long serial) {
    X509* certificate = X509_new();
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), TEN_YEARS_SECONDS);
    X509_set_pubkey(certificate, subject_key);
    // The subject name is never filled in, so the issuer name copied from it is empty too.
    X509_set_issuer_name(certificate, X509_get_subject_name(issuer ? issuer : certificate));
    add_extension(certificate, issuer ? issuer : certificate, NID_basic_constraints,
                  authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    if (!authority) add_extension(certificate, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    // Signing comes last because the signature covers every field and extension set above; a later
    // change would invalidate it.
    X509_sign(certificate, issuer_key, EVP_sha256());
    return certificate;
}

}  // namespace

DeviceKey::DeviceKey() : key_(EVP_RSA_gen(KEY_BITS)) {
    if (!key_) throw std::runtime_error("no device key");
    BIO* bio = BIO_new(BIO_s_mem());
    // "type-specific" gives PKCS#1, the "RSA PUBLIC KEY" form phones use.
    OSSL_ENCODER_CTX* encoder =
        OSSL_ENCODER_CTX_new_for_pkey(key_, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "PEM", "type-specific", nullptr);
    // If encoding fails, the public key text stays empty and the constructor still succeeds.
    if (encoder && OSSL_ENCODER_to_bio(encoder, bio)) public_pem_ = bio_text(bio);
    OSSL_ENCODER_CTX_free(encoder);
    BIO_free(bio);
}

DeviceKey::~DeviceKey() { EVP_PKEY_free(key_); }

PairCertificates make_pair_certificates(const DeviceKey& device) {
    EVP_PKEY* root_key = EVP_RSA_gen(KEY_BITS);
    EVP_PKEY* host_key = EVP_RSA_gen(KEY_BITS);
    X509* root = make_certificate(root_key, nullptr, root_key, true, 0);
    X509* host = make_certificate(host_key, root, root_key, false, 0);
    // The certificate takes only the public half of the phone's key. The root signs it, as it does
    // the host certificate.
    X509* phone = make_certificate(device.key(), root, root_key, false, 0);
    PairCertificates out{certificate_pem(root), private_key_pem(root_key), certificate_pem(host),
                         private_key_pem(host_key), certificate_pem(phone)};
    // The PEM texts are already copied into the result. The phone's own key is not freed here,
    // since DeviceKey owns it.
    X509_free(phone);
    X509_free(host);
    X509_free(root);
    EVP_PKEY_free(host_key);
    EVP_PKEY_free(root_key);
    return out;
}

// Both calls accept null, so this also serves a link that never used TLS. The socket itself is
// left open.
Link::~Link() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
}

bool Link::read(void* out, std::size_t size) {
    if (!ssl_) return read_exact(fd_, out, size);
    auto* bytes = static_cast<char*>(out);
    while (size > 0) {
        std::size_t got = 0;
        // One call may return fewer bytes than asked, for instance at the end of a TLS record, so
        // the loop goes on until size is used up. A close or error midway returns false with the
        // buffer partly filled.
        if (SSL_read_ex(ssl_, bytes, size, &got) != 1) return false;
        bytes += got;
        size -= got;
    }
    return true;
}

bool Link::write(const void* data, std::size_t size) {
    if (!ssl_) return write_all(fd_, data, size);
    std::size_t written = 0;
    // An empty write counts as done without calling OpenSSL, which does not define a zero-length
    // write.
    return size == 0 || (SSL_write_ex(ssl_, data, size, &written) == 1 && written == size);
}

bool Link::start_tls(const std::string& device_certificate_pem, const DeviceKey& device) {
    BIO* bio = BIO_new_mem_buf(device_certificate_pem.data(), static_cast<int>(device_certificate_pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ctx_ = SSL_CTX_new(TLS_server_method());
    // Pairing keys and certificates are what they are on every phone; a
    // computer takes them at any security level.
    SSL_CTX_set_security_level(ctx_, 0);
    const bool ready = certificate && SSL_CTX_use_certificate(ctx_, certificate) == 1 &&
                       SSL_CTX_use_PrivateKey(ctx_, device.key()) == 1;
    X509_free(certificate);
    // A certificate that cannot be read or does not match the key stops here, before ssl_ exists,
    // so the link still counts as plain. The context stays for the destructor.
    if (!ready) return false;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_accept(ssl_) == 1) return true;
    // After a failed handshake ssl_ must go back to null, or secure, read and write would treat
    // the link as encrypted.
    SSL_free(ssl_);
    ssl_ = nullptr;
    return false;
}

void Link::stop_tls() {
    if (!ssl_) return;
    // Ours first, then the computer's: it sends its own and waits for ours.
    if (SSL_shutdown(ssl_) == 0) {
        pollfd wait{fd_, POLLIN, 0};
        if (::poll(&wait, 1, CLOSE_NOTIFY_WAIT_MS) > 0) SSL_shutdown(ssl_);
    }
    // With ssl_ null, the next read or write uses the socket directly. SSL_free does not close the
    // descriptor given through SSL_set_fd.
    SSL_free(ssl_);
    ssl_ = nullptr;
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
}

Plist read_framed(Link& link) {
    uint32_t length_be = 0;
    if (!link.read(&length_be, 4)) return {};
    const uint32_t length = ntohl(length_be);
    // The length is checked before the buffer is allocated, so a peer cannot demand more than the
    // limit. A closed link, a bad length and unreadable bytes all give the same empty Plist.
    if (length == 0 || length > MAX_MESSAGE_BYTES) return {};
    std::string bytes(length, '\0');
    if (!link.read(bytes.data(), length)) return {};
    return Plist::parse(bytes);
}

bool send_framed(Link& link, const Plist& message) {
    const std::string xml = message.to_wire();
    // The prefix is four bytes, most significant first: 300 bytes of payload are announced as 00
    // 00 01 2C.
    const uint32_t length_be = htonl(static_cast<uint32_t>(xml.size()));
    return link.write(&length_be, 4) && link.write(xml.data(), xml.size());
}

}  // namespace sim
