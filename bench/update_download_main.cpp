// tarvisk-bench-update serve FOLDER SIZE_MIB
//   writes a SIZE_MIB installer and a local CA into FOLDER, serves the
//   installer over HTTPS on 127.0.0.1 for the update host's name, and prints
//   "ready PORT SHA256 HOST" once listening.
// tarvisk-bench-update download FOLDER PORT SHA256 SIZE_BYTES
//   downloads it with updater::download_update into FOLDER/updates and
//   prints the time, the throughput and the process's peak memory.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <QCryptographicHash>
#include <QFile>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

#include "local_ca.h"
#include "update/updater.h"

namespace fs = std::filesystem;

namespace {

int serve(const fs::path& folder, long mib) {
    fs::create_directories(folder);
    const fs::path file = folder / "installer.exe";
    {
        std::ofstream out(file, std::ios::binary);
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> block(1 << 17);
        for (long i = 0; i < mib; ++i) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
        }
    }
    QFile reader(QString::fromStdString(file.string()));
    reader.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&reader);
    const auto tls = local_ca::make_local_ca(folder, {updater::UPDATE_HOST});
    httplib::SSLServer server(tls.cert_file.c_str(), tls.key_file.c_str());
    const auto size = static_cast<std::size_t>(fs::file_size(file));
    server.Get("/releases/TARVISK-Setup-9.0.0.exe", [file, size](const httplib::Request&, httplib::Response& response) {
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        response.set_content_provider(size, "application/octet-stream",
                                      [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                          std::vector<char> buffer(std::min<std::size_t>(length, 1 << 20));
                                          in->seekg(std::streamoff(offset));
                                          in->read(buffer.data(), std::streamsize(buffer.size()));
                                          sink.write(buffer.data(), std::size_t(in->gcount()));
                                          return true;
                                      });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::printf("ready %d %s %s\n", port, hash.result().toHex().constData(), updater::UPDATE_HOST);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}

int download(const fs::path& folder, const std::string& port, const std::string& digest, std::int64_t size) {
    updater::Network network;
    network.ca_file = (folder / "ca.pem").string();
    network.connect_to = {std::string(updater::UPDATE_HOST) + ":443:127.0.0.1:" + port};
    const updater::UpdateInfo info{"9.0.0", std::string("https://") + updater::UPDATE_HOST + "/releases/TARVISK-Setup-9.0.0.exe",
                                   digest, size, ""};
    const auto start = std::chrono::steady_clock::now();
    const auto path = updater::download_update(info, {}, 20.0, network, platform::Platform::Windows, folder / "updates");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("download_update: %.2f s, %.0f MiB/s, peak memory %.1f MiB (%s)\n", seconds,
                double(size) / 1048576.0 / seconds, double(usage.ru_maxrss) / 1024.0, path.filename().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 4) return serve(argv[2], std::atol(argv[3]));
    if (mode == "download" && argc == 6) return download(argv[2], argv[3], argv[4], std::atoll(argv[5]));
    std::fprintf(stderr, "usage: tarvisk-bench-update serve FOLDER SIZE_MIB | download FOLDER PORT SHA256 SIZE\n");
    return 2;
}
