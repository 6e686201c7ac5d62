#pragma once
// A certificate authority made on the spot and a server certificate it
// signs for 127.0.0.1 and localhost, written as PEM files, for local HTTPS
// servers that the program reaches with verification on.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace local_ca {

struct LocalCa {
    std::filesystem::path ca_file, cert_file, key_file;
};

// A path as OpenSSL and cpp-httplib take it: UTF-8 on every system.
inline std::string utf8_path(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

namespace tls_detail {

inline EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) throw std::runtime_error("key generation failed");
    return key;
}

inline void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

inline X509* new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial,
                      const std::string& alt_names = "IP:127.0.0.1,DNS:localhost") {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    // Key identifiers tie each certificate to its own CA, so several stand-ins'
    // authorities can share one trust file without being taken for each other.
    add_extension(cert, signer, NID_subject_key_identifier, "hash");
    if (!issuer) {
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
    } else {
        add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
        add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, signer, NID_subject_alt_name, alt_names.c_str());
        add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    }
    X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
}

template <class Write>
void write_pem(const std::filesystem::path& path, Write write) {
    // OpenSSL takes UTF-8 names on every system.
    const auto name = path.u8string();
    BIO* f = BIO_new_file(reinterpret_cast<const char*>(name.c_str()), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    write(f);
    BIO_free(f);
}

}  // namespace tls_detail

// `host_names`: further names the server certificate is valid for, beside
// 127.0.0.1 and localhost (a stand-in answering for a real host name).
inline LocalCa make_local_ca(const std::filesystem::path& folder, const std::vector<std::string>& host_names = {}) {
    using namespace tls_detail;
    EVP_PKEY* ca_key = new_key();
    // A name of its own for every authority made: two with one name would be confused in a shared trust file.
    unsigned char random[8];
    RAND_bytes(random, sizeof random);
    std::string ca_name = "Tarvisk Local CA ";
    for (unsigned char b : random) ca_name += "0123456789abcdef"[b >> 4], ca_name += "0123456789abcdef"[b & 15];
    X509* ca = new_cert(ca_key, ca_name.c_str(), nullptr, nullptr, 1);
    EVP_PKEY* server_key = new_key();
    std::string alt_names = "IP:127.0.0.1,DNS:localhost";
    for (const auto& name : host_names) alt_names += ",DNS:" + name;
    X509* server = new_cert(server_key, "127.0.0.1", ca, ca_key, 2, alt_names);
    LocalCa out{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
    write_pem(out.ca_file, [&](BIO* f) { PEM_write_bio_X509(f, ca); });
    write_pem(out.cert_file, [&](BIO* f) { PEM_write_bio_X509(f, server); });
    write_pem(out.key_file,
              [&](BIO* f) { PEM_write_bio_PrivateKey(f, server_key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(server_key);
    EVP_PKEY_free(ca_key);
    return out;
}

}  // namespace local_ca
