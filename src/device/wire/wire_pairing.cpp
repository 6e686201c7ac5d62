#include "device/wire/wire_pairing.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

#include "device/device_backend.h"

namespace device_wire {
namespace {

using device_backend::BackendError;
using device_backend::FailureKind;

constexpr int KEY_BITS = 2048;
constexpr long TEN_YEARS_SECONDS = 60L * 60 * 24 * 365 * 10;

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

[[noreturn]] void fail_pairing(const std::string& text) { throw BackendError(FailureKind::PairingFatal, text); }

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string certificate_pem(X509* certificate) {
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate);
    return bio_text(bio.get());
}

// Pair records hold keys as "RSA PRIVATE KEY".
std::string private_key_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return bio_text(bio.get());
}

Key read_public_key(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (EVP_PKEY* spki = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)) return Key(spki);
    // Phones send PKCS#1: the base64 body of "RSA PUBLIC KEY" is the key itself.
    Bio again(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* body = nullptr;
    long length = 0;
    Key key;
    if (PEM_read_bio(again.get(), &name, &header, &body, &length) == 1) {
        const unsigned char* p = body;
        key.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, length));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(body);
    if (!key) fail_pairing("the phone's public key cannot be read");
    return key;
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    if (X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value)) {
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
}

// Pairing certificates carry no names: the keys are what is checked.
Cert make_certificate(EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* issuer_key, bool authority) {
    Cert certificate(X509_new());
    X509* c = certificate.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 0);
    X509_gmtime_adj(X509_getm_notBefore(c), 0);
    X509_gmtime_adj(X509_getm_notAfter(c), TEN_YEARS_SECONDS);
    X509_set_pubkey(c, subject_key);
    X509_set_issuer_name(c, X509_get_subject_name(issuer ? issuer : c));
    add_extension(c, issuer ? issuer : c, NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    if (!authority) add_extension(c, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    if (X509_sign(c, issuer_key, EVP_sha256()) == 0) fail_pairing("a pairing certificate could not be signed");
    return certificate;
}

std::string new_host_id() {
    unsigned char r[16];
    if (RAND_bytes(r, sizeof r) != 1) fail_pairing("no random numbers for the host identifier");
    r[6] = static_cast<unsigned char>((r[6] & 0x0F) | 0x40);
    r[8] = static_cast<unsigned char>((r[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", r[0], r[1],
                  r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14], r[15]);
    return out;
}

}  // namespace

PairMaterial make_pair_material(const std::string& device_public_key_pem) {
    const Key device = read_public_key(device_public_key_pem);
    const Key root_key(EVP_RSA_gen(KEY_BITS));
    const Key host_key(EVP_RSA_gen(KEY_BITS));
    if (!root_key || !host_key) fail_pairing("pairing keys could not be made");
    const Cert root = make_certificate(root_key.get(), nullptr, root_key.get(), true);
    const Cert host = make_certificate(host_key.get(), root.get(), root_key.get(), false);
    const Cert phone = make_certificate(device.get(), root.get(), root_key.get(), false);
    return PairMaterial{certificate_pem(root.get()), private_key_pem(root_key.get()), certificate_pem(host.get()),
                        private_key_pem(host_key.get()), certificate_pem(phone.get()), new_host_id()};
}

}  // namespace device_wire
