#pragma once
// A local HTTPS server on 127.0.0.1 with a certificate of a test CA made at
// test time; started by the test, stopped when it goes out of scope.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "local_ca.h"
#include "test_support.h"

namespace fakes {

class HttpsServer {
public:
    explicit HttpsServer(const std::filesystem::path& folder, const std::vector<std::string>& host_names = {})
        : tls_(local_ca::make_local_ca(folder, host_names)),
          server_(std::make_unique<httplib::SSLServer>(test_support::utf8(tls_.cert_file).c_str(),
                                                        test_support::utf8(tls_.key_file).c_str())) {}
    ~HttpsServer() { stop(); }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    httplib::SSLServer& routes() { return *server_; }
    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
    }
    void stop() {
        if (!thread_.joinable()) return;
        server_->stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& ca_file() const { return tls_.ca_file; }

private:
    local_ca::LocalCa tls_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace fakes
