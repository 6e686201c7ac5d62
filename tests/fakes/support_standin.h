#pragma once
// The development support server of sim/ as a child process on 127.0.0.1,
// with its script, its own CA and a log of every request.

#include <QProcess>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/support_chat_api.h"

namespace fakes {

class SupportStandin {
public:
    SupportStandin(const std::filesystem::path& folder, const nlohmann::json& script) : folder_(folder) {
        std::ofstream(folder / "support-script.json") << script.dump();
        process_.setProgram(TARVISK_SUPPORT_STANDIN);
        process_.setArguments({"--script", QString::fromStdString((folder / "support-script.json").string()), "--ca-out",
                               QString::fromStdString((folder / "support-ca.pem").string()), "--log",
                               QString::fromStdString(log_file().string())});
        process_.start();
        if (!process_.waitForStarted(10000) || !process_.waitForReadyRead(20000))
            throw std::runtime_error("the support stand-in did not start");
        const QByteArray line = process_.readLine();
        if (!line.startsWith("ready ")) throw std::runtime_error("the support stand-in did not start");
        port_ = line.mid(6).trimmed().toInt();
    }
    ~SupportStandin() { stop(); }
    void stop() {
        process_.kill();
        process_.waitForFinished(5000);
    }

    support_chat::Endpoint endpoint() const {
        return {"https://127.0.0.1:" + std::to_string(port_) + "/api/v1", (folder_ / "support-ca.pem").string()};
    }
    std::filesystem::path log_file() const { return folder_ / "support-requests.log"; }
    // Every request so far, oldest first.
    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(log_file());
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line, nullptr, false));
        return out;
    }

private:
    std::filesystem::path folder_;
    QProcess process_;
    int port_ = 0;
};

}  // namespace fakes
