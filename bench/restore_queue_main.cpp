// tarvisk-bench-restore-queue: ten cloud records restored through the
// restore queue against the same ten one after another, with the stand-in
// App Store tool (each download takes the network's 400 ms) and the
// simulated iPhone (each install its twelve steps of 30 ms), through the
// program's own device helper. Prints both times and their ratio. Then
// five records withdrawn from sale, whose numbers only the phone keeps,
// restored in one queue: what they cost in lookup requests, lockdown
// sessions and whole-phone Browses, counted (not timed) and printed.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "device/device.h"
#include "device/device_loader.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_runner.h"
#include "fakes/sim_process.h"
#include "fakes/standin_store.h"
#include "features/activity.h"
#include "features/restore_queue.h"
#include "features/work_jobs.h"

namespace {

constexpr int APPS = 10;
constexpr int WITHDRAWN = 5;

// What the simulated phone was asked since `from` lines of its log.
struct PhoneCounts {
    int sessions = 0;
    int browses = 0;
};
PhoneCounts phone_counts(const std::filesystem::path& log, std::size_t from) {
    std::ifstream in(log);
    PhoneCounts counts;
    std::string line;
    for (std::size_t n = 0; std::getline(in, line); ++n) {
        if (n < from) continue;
        if (line.find(" TLS ") != std::string::npos) ++counts.sessions;
        if (line.find(" Browse answered ") != std::string::npos) ++counts.browses;
    }
    return counts;
}
std::size_t log_lines(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

bool wait_for(const std::function<bool()>& done) {
    QElapsedTimer limit;
    limit.start();
    while (!done()) {
        if (limit.elapsed() > 120000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / "tarvisk-bench-restore-queue";
    fs::remove_all(folder);
    fs::create_directories(folder / "home");
    nlohmann::json catalogue = nlohmann::json::array(), apps = nlohmann::json::array();
    std::vector<device::AppRow> rows;
    auto lookup = std::make_shared<fakes::ScriptedLookup>();
    for (int i = 0; i < APPS; ++i) {
        const std::string bundle = "com.bench.restore" + std::to_string(i);
        catalogue.push_back({{"bundle", bundle}, {"id", 5000 + i}, {"name", "App " + std::to_string(i)},
                             {"version", "1.0"}, {"on_sale", true}, {"download_ms", 400}});
        apps.push_back({{"bundle", bundle}, {"name", "App " + std::to_string(i)}, {"placeholder", true}});
        rows.push_back({QString("App %1").arg(i), QString::fromStdString(bundle), "1.0"});
        lookup->known[bundle] = 5000 + i;
    }
    // No longer on sale: the lookup knows none of them, the phone keeps each one's number.
    std::vector<device::AppRow> withdrawn;
    for (int i = 0; i < WITHDRAWN; ++i) {
        const std::string bundle = "com.bench.withdrawn" + std::to_string(i);
        catalogue.push_back({{"bundle", bundle}, {"id", 7000 + i}, {"name", "Old " + std::to_string(i)},
                             {"version", "1.0"}, {"on_sale", false}});
        apps.push_back({{"bundle", bundle}, {"name", "Old " + std::to_string(i)}, {"placeholder", true},
                        {"store_item_id", 7000 + i}});
        withdrawn.push_back({QString("Old %1").arg(i), QString::fromStdString(bundle), "1.0"});
    }
    std::ofstream(folder / "store.json")
        << nlohmann::json{{"accounts", {{{"email", "anna@example.com"}, {"password", "secret-pass"}}}}, {"catalogue", catalogue}}.dump();
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("TARVISK_STANDIN_STORE", (folder / "store.json").c_str(), 1);
    fakes::SimProcess phone(folder, nlohmann::json{{"phones", {{{"udid", "UDID-BENCH"}, {"name", "iPhone"}, {"apps", apps},
                                                                {"install", {{"step_delay_ms", 30}}}}}}});
    auto service = std::make_shared<device::Service>();
    if (auto failure = device_loader::load_default(*service)) {
        std::fprintf(stderr, "no device library: %s\n", qPrintable(*failure));
        return 1;
    }
    auto config = fakes::standin_config(folder);
    config.http = lookup;
    auto store = std::make_shared<store::Store>(config);
    store->login("anna@example.com", "secret-pass");

    workflow::Jobs jobs{[](std::exception_ptr) {}};
    workflow::Activity activity;
    fakes::ScriptedDialogs dialogs;
    workflow::RestoreQueue queue(jobs, activity, dialogs, store, service);
    const auto run = [&](const std::vector<device::AppRow>& some) {
        queue.add_records("UDID-BENCH", some);
        return wait_for([&] { return !queue.result_var.get().isEmpty(); });
    };
    QElapsedTimer clock;
    clock.start();
    for (const auto& row : rows)
        if (!run({row})) return 1;
    const double one_by_one = double(clock.nsecsElapsed()) / 1e9;
    clock.restart();
    if (!run(rows)) return 1;
    const double queued = double(clock.nsecsElapsed()) / 1e9;
    if (queue.result_var.get() != QString("Установлено %1 из %1.").arg(APPS)) {
        std::fprintf(stderr, "%s\n", qPrintable(queue.result_var.get()));
        return 1;
    }
    std::printf("%d apps one by one   %6.2f s\n", APPS, one_by_one);
    std::printf("%d apps in one queue %6.2f s\n", APPS, queued);
    std::printf("queue / one by one   %6.2f\n", queued / one_by_one);

    const std::size_t lookups_before = lookup->urls.size();
    const std::size_t log_before = log_lines(phone.requests_log());
    if (!run(withdrawn)) return 1;
    if (queue.result_var.get() != QString("Установлено %1 из %1.").arg(WITHDRAWN)) {
        std::fprintf(stderr, "%s\n", qPrintable(queue.result_var.get()));
        return 1;
    }
    const auto asked = phone_counts(phone.requests_log(), log_before);
    const auto installs = WITHDRAWN;  // each install opens its own session
    std::printf("%d withdrawn records in one queue:\n", WITHDRAWN);
    std::printf("  lookup requests   %3zu\n", lookup->urls.size() - lookups_before);
    std::printf("  lockdown sessions %3d (%d of them the installs)\n", asked.sessions, installs);
    std::printf("  whole-phone Browses %d\n", asked.browses);
    jobs.close();
    wait_for([&] { return jobs.lifecycle().finished(); });
    fs::remove_all(folder);
    return 0;
}
