// How a download that the tool could not finish is told, against the
// stand-in tool run as a real child by the program's runner: a disk that
// fills up under it, and the tool killed part-way. Each a sentence a
// person can act on; the tool's or the system's words go to the details.
#include "store/store.h"

#include <gtest/gtest.h>

#include <atomic>

#if !defined(_WIN32)
#include <signal.h>
#endif

#include "core/process_groups.h"
#include "fakes/standin_store.h"
#include "full_disk.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::ScopedEnv;
using test_support::TempDir;

class DownloadEnd : public ::testing::Test {
protected:
    TempDir tmp;
    std::optional<ScopedEnv> home, scenario_env;
    std::unique_ptr<store::Store> store;

    void start(const json& faults) {
        home.emplace("HOME", (tmp / "home").string());
        fs::create_directories(tmp / "home");
        test_support::write_file(
            tmp / "store.json",
            json{{"accounts", json::array({{{"email", "anna@example.com"}, {"password", "secret-pass"}}})},
                 {"catalogue", json::array({{{"bundle", "com.example.onsale"}, {"id", 111}, {"version", "2.0"}}})},
                 {"faults", faults}}
                .dump());
        scenario_env.emplace("TARVISK_STANDIN_STORE", (tmp / "store.json").string());
        store = std::make_unique<store::Store>(fakes::standin_config(tmp.path()));
        store->login("anna@example.com", "secret-pass");
    }
    fs::path target() const { return store->config().downloads_dir() / "app.ipa"; }
};

[[maybe_unused]] std::pair<std::string, std::string> failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const store::StoreError& e) {
        return {e.what(), e.details()};
    }
    return {"<no error>", {}};
}

// The disk fills up while the tool writes the package.
TEST_F(DownloadEnd, AFullDiskIsSaid) {
#if !defined(__linux__)
    GTEST_SKIP() << "the full disk is a small memory file system mounted in a Linux mount namespace";
#else
    start(json::array());
    const auto result = tmp / "result.json";
    const int status = full_disk::run_with_full(store->config().downloads_dir(), [&] {
        const auto [message, details] = failure_of([&] { store->download_ipa(target(), std::nullopt, 111); });
        test_support::write_file(result, json{{"message", message}, {"details", details}}.dump());
        return 0;
    });
    if (status == full_disk::CANNOT_MOUNT) GTEST_SKIP() << "no mount namespace may be made here";
    ASSERT_EQ(status, 0);
    const auto said = json::parse(test_support::read_file(result));
    EXPECT_EQ(said["message"], "Не хватило места на диске — приложение не скачалось. Освободите место и "
                               "повторите загрузку.");
    const std::string scratch = (store->config().downloads_dir() / "app.part.ipa.tmp").string();
    EXPECT_EQ(said["details"], "failed to download file: failed to write file: write " + scratch +
                                   ": no space left on device");
#endif
}

// The tool killed while it downloads prints nothing: the sentence says the
// download broke off, the details how the tool ended.
TEST_F(DownloadEnd, AToolKilledPartWayIsSaid) {
#if !defined(__linux__)
    GTEST_SKIP() << "the tool is found by the marker its environment carries, which only Linux lets us read";
#else
    start(json::array({{{"command", "download"}, {"kind", "trickle"}, {"times", 1}}}));
    std::atomic<bool> killed{false};
    store::DownloadControl control;
    control.on_bytes = [&](std::uint64_t) {
        if (killed.exchange(true)) return;
        for (const auto pid : process_groups::processes_with_marker(process_groups::process_marker_prefix()))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    };
    const auto [message, details] =
        failure_of([&] { store->download_ipa(target(), std::nullopt, 111, {}, control); });
    EXPECT_EQ(message,
              "Загрузка прервалась: ipatool завершился, ничего не сообщив, и приложение не скачалось. Попробуйте ещё раз.");
    EXPECT_EQ(details, "ipatool ended on signal 9");
#endif
}

}  // namespace
