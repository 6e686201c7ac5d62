// The device helpers under trouble, against the simulated iPhone: a phone
// that stops answering, a helper that is stopped or killed at work, helpers
// that died while they waited. Each request has its time; a helper past it
// is ended and its request fails in a sentence, the user goes on, and a
// helper that died idle costs no one anything.
#if !defined(_WIN32)
#include "sim_device_fixture.h"

#include <QPushButton>
#include <QTreeView>

#include <signal.h>

#include <future>

#include "core/process_groups.h"
#include "device/host/host_backend.h"
#include "ui/apps_table.h"
#include "window_under_test.h"

namespace {

using namespace sim_fixture;
using namespace std::chrono_literals;

const std::string SILENT = "Операция с iPhone не закончилась вовремя и прервана. Переподключите iPhone и попробуйте снова.";
const std::string ENDED =
    "Связь с iPhone оборвалась: служебный процесс программы неожиданно завершился. Попробуйте ещё раз.";

// The program's limits, made short enough for a test to wait them out.
device_host::Limits test_limits() {
    device_host::Limits limits;
    limits.quick = limits.list = limits.beyond_pairing = limits.uninstall = limits.between_reports = 2s;
    limits.before_upload = 3s;
    return limits;
}

// The helpers of this process (the simulator is no child of the runner and carries no marker).
std::vector<pid_t> helpers() {
    std::vector<pid_t> found;
    for (const auto pid : process_groups::processes_with_marker(process_groups::process_marker_prefix()))
        found.push_back(static_cast<pid_t>(pid));
    return found;
}

void signal_helpers(int sig) {
    for (const pid_t pid : helpers()) ::kill(pid, sig);
}

class HelperTrouble : public SimDeviceTest {
protected:
    static void SetUpTestSuite() {
        if (through_wire()) return;
        phones() = std::make_shared<device::Service>();
        ASSERT_FALSE(device_loader::start_helper(TARVISK_DEVICE_MODULE, *phones(), test_limits()));
    }
    void SetUp() override {
        if (through_wire()) GTEST_SKIP() << "helpers are the Linux and macOS backend; the Windows plug-in has none";
    }
    // The window over this test's folder, looking for phones.
    app::MainWindow& searching_window(test_window::WindowUnderTest& shown) {
        app::Options options;
        options.preferences_file = tmp / "ui_preferences.json";
        options.icons_folder = tmp / "icons";
        options.devices = phones();
        shown.build_app(options);
        shown.app->work().devices().refresh();
        return *shown.app;
    }
    // What `action` failed with, waited for a bounded time: a request that
    // never ends is a failure here, and its helpers are killed so it does end.
    std::pair<std::string, std::string> failure_within(std::chrono::seconds bound, std::function<void()> action) {
        return sim_fixture::failure_within(bound, std::move(action), [] { signal_helpers(SIGKILL); });
    }
};

// A phone that never answers its list: the list fails in its time with a
// sentence; the phone beside it is served as ever.
TEST_F(HelperTrouble, AListThePhoneNeverAnswersFailsInItsTime) {
    start({phone("UDID-SILENT", {{"browse_silent", true}}),
           phone("UDID-FINE", {{"apps", json::array({{{"bundle", "com.user.a"}, {"name", "Alpha"}}})}})});
    auto silent = phones()->connect("UDID-SILENT");
    const auto started = std::chrono::steady_clock::now();
    const auto [message, details] = failure_within(30s, [&] { device::list_user_apps(*silent); });
    EXPECT_EQ(message, SILENT);
    EXPECT_EQ(details, "the device helper gave no answer to browse within 2 s and was ended");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
    auto fine = phones()->connect("UDID-FINE");
    EXPECT_EQ(device::list_user_apps(*fine).size(), 1u);
}

// A helper stopped while a connection holds it: the time from the stop to
// the sentence is the list's limit, and the helper is gone after it.
TEST_F(HelperTrouble, AStoppedHelperIsEndedAtItsLimit) {
    start({phone("UDID-A")});
    auto c = phones()->connect("UDID-A");
    // The connection's, and any that wait: the first asked is the connection's.
    const auto before = helpers().size();
    signal_helpers(SIGSTOP);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure_within(30s, [&] { device::list_user_apps(*c); }).first, SILENT);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    RecordProperty("stop_to_sentence_ms", static_cast<int>(took.count()));
    EXPECT_LT(took, 10s);
    signal_helpers(SIGCONT);
    EXPECT_EQ(helpers().size(), before - 1);
    EXPECT_EQ(device::list_user_apps(*phones()->connect("UDID-A")).size(), 0u);
}

// An install is alive while its progress arrives, however long it takes in
// all; one whose phone falls silent part-way is ended that long after its
// last report.
TEST_F(HelperTrouble, AnInstallLivesWhileItsProgressArrives) {
    const auto package = tmp / "App.ipa";
    fakes::write_app_package(package, "com.tarvisk.app", "App", "1.0");
    // Twelve reports 300 ms apart: past the first answer's 3 s in all, never 2 s apart.
    start({phone("UDID-SLOW", {{"install", {{"step_delay_ms", 300}}}}),
           phone("UDID-STUCK", {{"install", {{"step_delay_ms", 1}, {"silent_at_percent", 60}}}})});
    std::vector<int> seen;
    auto slow = phones()->connect("UDID-SLOW");
    EXPECT_EQ(failure_within(60s, [&] { device::install_ipa(*slow, package, [&](int p) { seen.push_back(p); }); }).first,
              "<no error>");
    EXPECT_EQ(seen.back(), 90);
    seen.clear();
    auto stuck = phones()->connect("UDID-STUCK");
    const auto [message, details] =
        failure_within(30s, [&] { device::install_ipa(*stuck, package, [&](int p) { seen.push_back(p); }); });
    EXPECT_EQ(message, SILENT);
    EXPECT_EQ(details, "the device helper reported no progress of install for 2 s and was ended");
    EXPECT_EQ(seen.back(), 50);
}

// Killed at work, a helper fails its request in a sentence; the English goes to the details.
TEST_F(HelperTrouble, AHelperKilledAtWorkFailsItsRequestInASentence) {
    start({phone("UDID-SILENT", {{"browse_silent", true}})});
    auto c = phones()->connect("UDID-SILENT");
    auto listed = std::async(std::launch::async, [&] { return details_from([&] { device::list_user_apps(*c); }); });
    // Killed once the phone has the question.
    ASSERT_TRUE(test_support::wait_until([&] {
        return test_support::read_file(sim->requests_log()).find("instproxy UDID-SILENT Browse") != std::string::npos;
    }));
    signal_helpers(SIGKILL);
    EXPECT_EQ(listed.get(), "the device helper ended on signal 9");
    EXPECT_EQ(error_of([&] { device::list_user_apps(*c); }), ENDED);
}

// Helpers that died while they waited are no one's failure: each next
// request takes a fresh one.
TEST_F(HelperTrouble, HelpersThatDiedIdleFailNothing) {
    start({phone("UDID-A", {{"apps", json::array({{{"bundle", "com.user.a"}, {"name", "Alpha"}}})}})});
    {
        // Two at once leave two helpers waiting.
        auto first = phones()->connect("UDID-A");
        auto second = phones()->connect("UDID-A");
    }
    ASSERT_EQ(helpers().size(), 2u);
    signal_helpers(SIGKILL);
    ASSERT_TRUE(test_support::wait_until([] { return helpers().empty(); }));
    const auto package = tmp / "App.ipa";
    fakes::write_app_package(package, "com.tarvisk.app", "App", "1.0");
    EXPECT_EQ(error_of([&] { EXPECT_EQ(phones()->list_devices().size(), 1u); }), "<no error>");
    EXPECT_EQ(error_of([&] { EXPECT_EQ(device::list_user_apps(*phones()->connect("UDID-A")).size(), 1u); }), "<no error>");
    EXPECT_EQ(error_of([&] { device::install_ipa(*phones()->connect("UDID-A"), package); }), "<no error>");
}

// A phone whose iOS version holds U+0000 is refused in a sentence, the
// library's words in the details; the sidebar says its model was not read
// instead of that it is still being read.
TEST_F(HelperTrouble, APhoneThatCannotBeReadIsSaidSo) {
    start({phone("UDID-NUL", {{"ios", "17␀5"}})});
    EXPECT_EQ(error_of([] { phones()->connect("UDID-NUL"); }),
              "iPhone прислал о себе сведения с недопустимым символом, и работать с ним программа не может. "
              "Перезагрузите iPhone и подключите его снова.");
    EXPECT_EQ(details_from([] { phones()->connect("UDID-NUL"); }), "The phone's ProductVersion holds U+0000");
    test_window::WindowUnderTest shown;
    auto& app = searching_window(shown);
    EXPECT_TRUE(test_support::wait_until([&] {
        return window_find::child<QLabel>(app, "sidebar_dev_detail")->toolTip() == "● Подключён · модель не прочитана";
    }));
}

// The user's road: an install whose phone falls silent stops at its last
// percentage only for the limit, the box says why, and every button is back.
TEST_F(HelperTrouble, TheWindowGoesOnAfterASilentInstall) {
    start({phone("UDID-STUCK", {{"install", {{"step_delay_ms", 1}, {"silent_at_percent", 30}}}})});
    const auto package = tmp / "App.ipa";
    fakes::write_app_package(package, "com.tarvisk.app", "App", "1.0");
    test_window::WindowUnderTest shown;
    auto& app = searching_window(shown);
    ASSERT_TRUE(test_support::wait_until([&] { return !app.work().activity().busy() && app.work().devices().selected_udid(); }));
    std::vector<QString> statuses;
    const auto following = app.work().activity().status_var.subscribe([&](const QString& s) { statuses.push_back(s); });
    app.work().installs().type_path(QString::fromStdString(package.string()));
    window_find::child<QPushButton>(app, "install_btn")->click();
    ASSERT_TRUE(test_support::wait_until([&] { return !shown.dialogs->shown.empty(); }, 30s));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Установка: 20%"), statuses.end());
    const auto& box = shown.dialogs->shown.back();
    EXPECT_EQ(box.kind, "error");
    EXPECT_EQ(box.text.toStdString(), SILENT);
    EXPECT_FALSE(app.work().activity().busy());
    for (const char* name : {"install_btn", "apps_refresh_btn", "refresh_btn"})
        EXPECT_TRUE(window_find::child<QPushButton>(app, name)->isEnabled()) << name;
}

}  // namespace

#endif
