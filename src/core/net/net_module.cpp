// The net plug-in: libcurl's transfers and OpenSSL's SHA-256 and Ed25519
// behind the program's network interface.
#include <openssl/evp.h>

#include <memory>

#include "core/net_backend.h"
#include "core/net/net_curl.h"

namespace {

class OpensslDigest final : public net_backend::Digest {
public:
    OpensslDigest() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
    }
    bool ready() const { return ok_; }

    bool add(const char* bytes, std::size_t size) override {
        ok_ = ok_ && EVP_DigestUpdate(context_.get(), bytes, size) == 1;
        return ok_;
    }

    std::string hex() override {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(context_.get(), value, &length) != 1) return {};
        ok_ = false;  // finished: a second answer would be a different digest
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out.push_back(digits[value[i] >> 4]);
            out.push_back(digits[value[i] & 15]);
        }
        return out;
    }

private:
    // OpenSSL's SHA-256 uses the processor's hash instructions: several
    // times the speed of a portable one, which would limit a download.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
    bool ok_ = false;
};

class CurlOpensslBackend final : public net_backend::NetBackend {
public:
    ~CurlOpensslBackend() override { http::curl_global_end(); }
    bool unloadable() const override { return !http::curl_lookup_may_linger(); }

    http::Response send(const http::Request& request, const std::string& ca_file) override {
        return http::curl_send(request, ca_file);
    }

    http::StreamResult stream(const http::Request& request, const std::string& ca_file,
                              http::BodySink& sink) override {
        return http::curl_stream(request, ca_file, sink);
    }

    std::unique_ptr<net_backend::Digest> sha256() override {
        auto digest = std::make_unique<OpensslDigest>();
        if (!digest->ready()) return nullptr;
        return digest;
    }

    bool verify_ed25519(std::string_view public_key, std::string_view message, std::string_view signature) override {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()),
            &EVP_PKEY_free);
        if (!key) return false;
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // Ed25519 signs the message itself: no digest is named, and verification is one shot.
        return context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
               EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                                message.size()) == 1;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) net_backend::NetBackend* tarvisk_create_net_backend() {
    return new CurlOpensslBackend;
}
