#pragma once
// Runs the simulated iPhone for one test: writes the scenario, starts the
// program on a private socket, points libimobiledevice at it, stops it.

#include <QProcess>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace fakes {

class SimProcess {
public:
    SimProcess(const std::filesystem::path& folder, const nlohmann::json& scenario) : folder_(folder) {
        const auto scenario_file = folder / "scenario.json";
        std::ofstream(scenario_file) << scenario.dump();
        socket_ = (folder / "usbmuxd.sock").string();
        std::filesystem::create_directories(staging());
        process_.setProgram(TARVISK_SIM_PROGRAM);
        process_.setArguments({"--socket", QString::fromStdString(socket_), "--scenario",
                               QString::fromStdString(scenario_file.string()), "--staging",
                               QString::fromStdString(staging().string()), "--log",
                               QString::fromStdString(requests_log().string())});
        process_.start();
        if (!process_.waitForStarted(10000) || !process_.waitForReadyRead(10000) ||
            !process_.readLine().startsWith("ready"))
            throw std::runtime_error("the simulated iPhone did not start");
        ::setenv("USBMUXD_SOCKET_ADDRESS", address().c_str(), 1);
    }
    ~SimProcess() {
        ::unsetenv("USBMUXD_SOCKET_ADDRESS");
        process_.kill();
        process_.waitForFinished(5000);
    }
    std::string address() const { return "UNIX:" + socket_; }
    std::filesystem::path staging() const { return folder_ / "staging"; }
    // One line per request a client made of the phone, and each TLS session it began.
    std::filesystem::path requests_log() const { return folder_ / "requests.log"; }

private:
    std::filesystem::path folder_;
    std::string socket_;
    QProcess process_;
};

}  // namespace fakes
