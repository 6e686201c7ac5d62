// The quiet update flow in the window, against a local update host.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QMainWindow>

#include <atomic>
#include <future>

#include "ui/app.h"
#include "fakes/https_server.h"
#include "fakes/scripted_dialogs.h"
#include "test_support.h"
#include "window_under_test.h"

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::wait_until;

class UpdateFlow : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    TempDir tmp;
    fakes::HttpsServer server{tmp.path(), {updater::UPDATE_HOST}};
    std::atomic<int> installer_requests{0};
    std::vector<fs::path> handed_over;
    const std::string installer = std::string(300000, 'i');

    ~UpdateFlow() override {
        tear_down();
    }
    void serve(const std::string& digest) {
        const std::string manifest = R"({"schema": 1, "version": "2.2.0", "url": "https://)" +
                                     std::string(updater::UPDATE_HOST) + R"(/releases/TARVISK-Setup-2.2.0.exe", "sha256": ")" +
                                     digest + R"(", "size": )" + std::to_string(installer.size()) + "}";
        server.routes().Get("/stable.json", [manifest](const httplib::Request&, httplib::Response& response) {
            response.set_content(manifest, "application/json");
        });
        server.routes().Get("/releases/TARVISK-Setup-2.2.0.exe", [this](const httplib::Request&, httplib::Response& response) {
            ++installer_requests;
            response.set_content(installer, "application/octet-stream");
        });
        server.start();
    }
    void build(platform::Platform p, int port) {
        app::Options options;
        options.platform = p;
        options.preferences_file = tmp / "ui_preferences.json";
        options.updates_folder = tmp / "updates";
        options.update_network.ca_file = server.ca_file().string();
        options.update_network.connect_to = {std::string(updater::UPDATE_HOST) + ":443:127.0.0.1:" + std::to_string(port)};
        updater::Launcher launcher;
        launcher.start_installer = [this](const fs::path& path, const std::vector<std::string>&) {
            handed_over.push_back(path);
            return true;
        };
        options.update_launcher = launcher;
        build_app(options);
        window->show();
        app->work().activity().say("Готово к работе");
    }
    // Waits until the check's own result has reached the window thread.
    void check_and_wait() {
        const int before = app->work().jobs().poster().delivered();
        app->work().updates().check();
        ASSERT_TRUE(wait_until([&] { return app->work().jobs().poster().delivered() > before; }));
    }
    bool part_files_left() const {
        if (!fs::exists(tmp / "updates")) return false;
        for (const auto& e : fs::directory_iterator(tmp / "updates"))
            if (e.path().extension() == ".part") return true;
        return false;
    }
    std::string digest() const {
        return QCryptographicHash::hash(QByteArray::fromStdString(installer), QCryptographicHash::Sha256).toHex().toStdString();
    }
};

TEST_F(UpdateFlow, WithNoNetworkNothingIsShown) {
    build(platform::Platform::Windows, 1);  // nothing listens there
    app->work().activity().say("Подключите iPhone по USB.");
    check_and_wait();
    EXPECT_EQ(app->work().activity().status_var.get(), "Подключите iPhone по USB.");
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(UpdateFlow, WhereNoInstallerCanRunTheFlowStopsAfterTheCheck) {
    serve(digest());
    build(platform::Platform::Other, server.port());
    app->work().activity().say("Подключите iPhone по USB.");
    check_and_wait();
    test_support::drain_events();
    EXPECT_EQ(installer_requests, 0);
    EXPECT_EQ(app->work().activity().status_var.get(), "Подключите iPhone по USB.");
}

TEST_F(UpdateFlow, AWrongDigestLeavesTheStatusReadyAndNoPartFile) {
    serve(std::string(64, '0'));
    build(platform::Platform::Windows, server.port());
    std::vector<QString> statuses;
    const auto following = app->work().activity().status_var.subscribe([&](const QString& text) { statuses.push_back(text); });
    app->work().updates().check();
    ASSERT_TRUE(wait_until([&] { return statuses.size() >= 2; }));
    EXPECT_EQ(statuses, (std::vector<QString>{"Обновление до 2.2.0 — загрузка…", "Готово к работе"}));
    EXPECT_EQ(installer_requests, 1);
    EXPECT_FALSE(part_files_left());
    EXPECT_TRUE(handed_over.empty());
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_FALSE(app->work().jobs().closing());
}

TEST_F(UpdateFlow, AHandOverClosesTheWindowAQuarterSecondLaterWhileOtherJobsRun) {
    serve(digest());
    build(platform::Platform::Windows, server.port());
    // Another job still running when the window goes.
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    bool other_result_arrived = false;
    app->work().jobs().run([held] { held.wait(); }, [&](auto, std::exception_ptr) { other_result_arrived = true; });
    bool window_alive_at_handover = false;
    const auto following = app->work().activity().status_var.subscribe([&](const QString& text) {
        if (text.startsWith("Запущена установка")) window_alive_at_handover = !window.isNull();
    });
    app->work().updates().check();
    ASSERT_TRUE(wait_until([&] { return window.isNull(); }));
    EXPECT_TRUE(window_alive_at_handover);
    EXPECT_EQ(app->work().activity().status_var.get(), "Запущена установка Tarvisk 2.2.0…");
    ASSERT_EQ(handed_over.size(), 1u);
    EXPECT_EQ(handed_over[0], tmp / "updates" / "TARVISK-Setup-2.2.0.exe");
    EXPECT_EQ(test_support::read_file(handed_over[0]), installer);
    const int dropped = app->work().jobs().poster().dropped();
    release.set_value();
    ASSERT_TRUE(wait_until([&] { return app->work().jobs().poster().dropped() > dropped; }));  // the late result is dropped
    EXPECT_FALSE(other_result_arrived);
}

}  // namespace
