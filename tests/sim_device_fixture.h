#pragma once
// What the tests against the simulated iPhone share: a phone's scenario,
// the sentence or the details an operation failed with, and the suite that
// starts the simulator and loads the device library as the program does.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <plist/plist.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "device/device.h"
#include "device/device_loader.h"
#include "fakes/sim_process.h"
#include "fakes/zip_builder.h"
#include "test_support.h"
#include "window_find.h"

namespace sim_fixture {

using nlohmann::json;
using test_support::TempDir;

inline json phone(const std::string& udid, json extra = json::object()) {
    json p = {{"udid", udid}, {"name", "Тестовый iPhone"}, {"product_type", "iPhone16,1"}, {"ios", "18.1"},
              {"install", {{"step_delay_ms", 1}}}};
    p.update(extra);
    return p;
}

inline std::string error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const device::DeviceError& e) {
        return e.what();
    }
    return "<no error>";
}

// The phone's own words, kept with the error for the log and the box's "more" part.
inline std::string details_from(const std::function<void()>& action) {
    try {
        action();
    } catch (const device::DeviceError& e) {
        return e.details();
    }
    return "<no error>";
}

class SimDeviceTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::unique_ptr<fakes::SimProcess> sim;

    // libimobiledevice in its helper processes, as the program runs it here,
    // or with TARVISK_TEST_DEVICE_PLUGIN=wire the plug-in that speaks the protocols itself.
    static void SetUpTestSuite() {
        const char* chosen = std::getenv("TARVISK_TEST_DEVICE_PLUGIN");
        const bool wire = chosen && std::string(chosen) == "wire";
        ASSERT_FALSE(wire ? device_loader::load(TARVISK_WIRE_DEVICE_MODULE)
                          : device_loader::start_helper(TARVISK_DEVICE_MODULE));
    }
    void start(json phones) { sim = std::make_unique<fakes::SimProcess>(tmp.path(), json{{"phones", phones}}); }
};

}  // namespace sim_fixture
