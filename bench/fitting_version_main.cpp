// tarvisk-bench-fitting-version [--package-mb N] [--mbit N] [--versions N]:
// finding the newest version a phone's iOS runs, through the program's own
// search, the real runner and the stand-in tool fetching at a home
// connection's rate: the looks, the packages fetched and their bytes, with
// the Info.plist placed early and late in the packages, against
// downloading versions newest first until one fits. The phone has iOS 15.8;
// the versions need iOS 11 at first and 17 at the end (the newest fitting
// one is the 110th of 140).
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fakes/standin_store.h"
#include "features/fitting_version.h"
#include "features/work_jobs.h"
#include "ipa/os_version.h"
#include "store/store.h"
#include "store/version_facts.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t APP_ID = 570060128;

struct Settings {
    long long package_mb = 40;
    long long mbit = 100;
    int versions = 140;
};

json app_of(const Settings& s, bool late) {
    const int n = s.versions;
    return {{"bundle", "com.duolingo.DuolingoMobile"}, {"id", APP_ID}, {"name", "Duolingo"}, {"version", "7.44"},
            {"generated_versions", n}, {"package_kb", s.package_mb * 1024}, {"bytes_per_second", s.mbit * 125000},
            {"info_plist_late", late},
            {"min_ios_steps", json::array({json::array({0, "11.0"}), json::array({n * 50 / 140, "13.0"}),
                                           json::array({n * 85 / 140, "14.0"}), json::array({n * 110 / 140, "16.0"}),
                                           json::array({n * 130 / 140, "17.0"})})}};
}

std::unique_ptr<store::Store> store_for(const fs::path& folder, const json& app) {
    std::ofstream(folder / "store.json") << json{{"accounts", {{{"email", "anna@example.com"}, {"password", "secret-pass"}}}},
                                                 {"catalogue", json::array({app})}}
                                                .dump();
    auto store = std::make_unique<store::Store>(fakes::standin_config(folder));
    store->login("anna@example.com", "secret-pass");
    std::error_code ec;
    fs::remove(store->config().version_facts_file(), ec);
    fs::remove_all(store->config().downloads_dir(), ec);
    return store;
}

void bisection(const fs::path& folder, const Settings& s, bool late, std::uint64_t& looks_bytes) {
    std::shared_ptr<store::Store> store = store_for(folder, app_of(s, late));
    auto facts = std::make_shared<store::VersionFacts>(store->config().version_facts_file());
    workflow::Jobs jobs{[](std::exception_ptr) {}};
    workflow::FittingVersion search(jobs, store, facts);
    bool over = false;
    std::optional<workflow::FoundVersion> found;
    QElapsedTimer clock;
    clock.start();
    search.start({APP_ID, "com.duolingo.DuolingoMobile", "Duolingo", "7.44", 0}, "15.8", /*current_too_new=*/true,
                 [&](std::optional<workflow::FoundVersion> f, std::exception_ptr) {
                     found = std::move(f);
                     over = true;
                 });
    test_support::wait_until([&] { return over; }, std::chrono::hours(1));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const auto& t = search.tally();
    std::uint64_t whole = 0;
    for (const auto& e : fs::directory_iterator(store->config().downloads_dir())) whole += e.path().extension() == ".ipa";
    looks_bytes = t.bytes;
    std::printf("bisection, Info.plist %s: %2zu looks, %2zu ended at the Info.plist; found %s; %7.1f MB fetched, %6.1f s\n",
                late ? "last " : "first", t.looks, t.ended_early,
                found ? found->version.display_version.toUtf8().constData() : "nothing", double(t.bytes) / 1e6, seconds);
}

void newest_first(const fs::path& folder, const Settings& s) {
    auto store = store_for(folder, app_of(s, false));
    const auto ids = store->list_versions(APP_ID);
    const auto phone = ipa_utils::OsVersion::parse("15.8");
    std::uint64_t bytes = 0;
    int packages = 0;
    QElapsedTimer clock;
    clock.start();
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        store::DownloadControl control;
        control.version = *it;
        const auto target = store->config().downloads_dir() / ("v" + it->toStdString() + ".ipa");
        const QString package = store->download_ipa(target, std::nullopt, APP_ID, {}, control);
        ++packages;
        bytes += fs::file_size(target);
        const bool fits = ipa_utils::runs_on(ipa_utils::minimum_os_version(target), phone);
        fs::remove(target);
        if (fits) break;
    }
    std::printf("newest first until one fits:    %2d whole packages;                     %7.1f MB fetched, %6.1f s\n",
                packages, double(bytes) / 1e6, double(clock.nsecsElapsed()) / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    Settings s;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--package-mb")) s.package_mb = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--mbit")) s.mbit = std::atoll(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--versions")) s.versions = std::atoi(argv[i + 1]);
    }
    const fs::path folder = fs::temp_directory_path() / "tarvisk-bench-fitting-version";
    fs::remove_all(folder);
    fs::create_directories(folder / "home");
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("TARVISK_STANDIN_STORE", (folder / "store.json").c_str(), 1);
    std::printf("%d versions, packages of %lld MB, %lld Mbit/s, a phone with iOS 15.8\n", s.versions, s.package_mb, s.mbit);
    std::uint64_t early = 0, late = 0;
    bisection(folder, s, false, early);
    bisection(folder, s, true, late);
    newest_first(folder, s);
    if (late > 0)
        std::printf("reading the Info.plist from the partial file fetched %.1f %% of the bytes of reading it from whole packages\n",
                    100.0 * double(early) / double(late));
    fs::remove_all(folder);
    return 0;
}
