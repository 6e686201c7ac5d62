// A phone that stops answering and keeps its connection open, through the
// Windows plug-in, which runs inside the program: a request fails once the
// phone has said nothing for its silence limit, and the phone beside it is
// served as ever; one whose phone keeps reporting lives however long it
// takes in all. (The helper's road holds whole requests: HelperTrouble.)
#if !defined(_WIN32)
#include "sim_device_fixture.h"

namespace {

using namespace sim_fixture;
using namespace std::chrono_literals;

const std::string SILENT = "Операция с iPhone не закончилась вовремя и прервана. Переподключите iPhone и попробуйте снова.";

class WireSilence : public SimDeviceTest {
protected:
    void SetUp() override {
        if (!through_wire()) GTEST_SKIP() << "the helper's limits are HelperTrouble's";
        ASSERT_FALSE(device_loader::load(TARVISK_WIRE_DEVICE_MODULE, *service));
        // The program's limits, made short enough for a test to wait them out.
        device_backend::Limits limits;
        limits.quick = limits.list = limits.uninstall = limits.between_reports = 2s;
        limits.before_upload = 3s;
        service->backend()->set_limits(limits);
    }
    // What `action` failed with, and after how long; one that never ends has
    // the simulator ended so that it does end.
    struct Outcome {
        std::string message, details;
        std::chrono::milliseconds took;
    };
    Outcome failure_within(std::chrono::seconds bound, std::function<void()> action) {
        const auto started = std::chrono::steady_clock::now();
        auto [message, details] = sim_fixture::failure_within(bound, std::move(action), [this] { sim.reset(); });
        return {message, details,
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)};
    }

    std::shared_ptr<device::Service> service = std::make_shared<device::Service>();
};

TEST_F(WireSilence, AListThePhoneNeverAnswersFailsAfterItsSilence) {
    start({phone("UDID-SILENT", {{"browse_silent", true}}),
           phone("UDID-FINE", {{"apps", json::array({{{"bundle", "com.user.a"}, {"name", "Alpha"}}})}})});
    auto silent = service->connect("UDID-SILENT");
    const auto failed = failure_within(30s, [&] { device::list_user_apps(*silent); });
    EXPECT_EQ(failed.message, SILENT);
    EXPECT_EQ(failed.details, "installation_proxy: the phone said nothing of Browse for 2 s");
    EXPECT_GE(failed.took, 2s);
    EXPECT_LT(failed.took, 10s);
    EXPECT_EQ(device::list_user_apps(*service->connect("UDID-FINE")).size(), 1u);
}

// Twelve reports 300 ms apart: past the silence limit in all, never that
// long apart. The stuck phone stops after its 50% report and keeps the
// connection open.
TEST_F(WireSilence, AnInstallLivesWhileItsProgressArrivesAndEndsAtItsSilence) {
    const auto package = tmp / "App.ipa";
    fakes::write_app_package(package, "com.tarvisk.app", "App", "1.0");
    start({phone("UDID-SLOW", {{"install", {{"step_delay_ms", 300}}}}),
           phone("UDID-STUCK", {{"install", {{"step_delay_ms", 1}, {"silent_at_percent", 60}}}})});
    std::vector<int> seen;
    auto slow = service->connect("UDID-SLOW");
    const auto lived =
        failure_within(60s, [&] { device::install_ipa(*slow, package, [&](int p) { seen.push_back(p); }); });
    EXPECT_EQ(lived.message, "<no error>");
    EXPECT_GT(lived.took, 2s);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 90);
    seen.clear();
    auto stuck = service->connect("UDID-STUCK");
    const auto failed =
        failure_within(30s, [&] { device::install_ipa(*stuck, package, [&](int p) { seen.push_back(p); }); });
    EXPECT_EQ(failed.message, SILENT);
    EXPECT_EQ(failed.details, "installation_proxy: the phone said nothing of Install for 2 s");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 50);
}

}  // namespace

#endif
