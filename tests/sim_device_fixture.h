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
#include <functional>
#include <future>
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

// Whether this run goes through the plug-in that speaks the protocols itself.
inline bool through_wire() {
    const char* chosen = std::getenv("TARVISK_TEST_DEVICE_PLUGIN");
    return chosen && std::string(chosen) == "wire";
}

// What `action` failed with (its sentence and details), waited for a bounded
// time: a request that never ends is a failure here, and `unstick` is run
// so that it does end.
inline std::pair<std::string, std::string> failure_within(std::chrono::seconds bound, std::function<void()> action,
                                                          const std::function<void()>& unstick) {
    auto run = std::async(std::launch::async, [action] {
        try {
            action();
        } catch (const device::DeviceError& e) {
            return std::make_pair(std::string(e.what()), e.details());
        }
        return std::make_pair(std::string("<no error>"), std::string());
    });
    if (run.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "the request was still waiting after " << bound.count() << " s";
        unstick();
    }
    return run.get();
}

class SimDeviceTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::unique_ptr<fakes::SimProcess> sim;

    // The device library the suite's tests reach the simulated phones
    // through: made and loaded once per suite, as the program makes its own,
    // and given back (its helpers ended) after the suite.
    static std::shared_ptr<device::Service>& phones() {
        static std::shared_ptr<device::Service> service;
        return service;
    }
    // libimobiledevice in its helper processes, as the program runs it here,
    // or with TARVISK_TEST_DEVICE_PLUGIN=wire the plug-in that speaks the protocols itself.
    static void SetUpTestSuite() {
        phones() = std::make_shared<device::Service>();
        ASSERT_FALSE(through_wire() ? device_loader::load(TARVISK_WIRE_DEVICE_MODULE, *phones())
                                    : device_loader::start_helper(TARVISK_DEVICE_MODULE, *phones()));
    }
    static void TearDownTestSuite() { phones().reset(); }
    void start(json phones) { sim = std::make_unique<fakes::SimProcess>(tmp.path(), json{{"phones", phones}}); }
};

}  // namespace sim_fixture
