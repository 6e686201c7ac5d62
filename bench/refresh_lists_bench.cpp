// tarvisk-bench-refresh-lists [--wire] [benchmark flags]: one refresh of
// both app lists (the installed apps, then the cloud records: three
// Browses over one connection, as the 15-second refresh reads them) of a
// realistic phone: 440 apps of its own and 60 offloaded, each entry the
// size a real phone sends (some 5 KB: entitlements, paths, Info.plist).
// "full" asks for every attribute, as the lists did before; "named" is the
// program's own reading, which names the attributes it shows. Reports the
// time and the bytes the phone sent per refresh, through the device helper
// (libimobiledevice) or, with --wire, the plug-in Windows loads.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "device/device.h"
#include "device/device_loader.h"
#include "fakes/sim_process.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int OWN_APPS = 440;
constexpr int CLOUD_RECORDS = 60;
const QString UDID = "UDID-BENCH-REFRESH";

fakes::SimProcess* phone = nullptr;
// The device library the benchmarks reach the phone through.
std::shared_ptr<device::Service> phones;

// All the bytes the phone's Browse answers have carried so far.
std::size_t bytes_sent() {
    std::istringstream lines(test_support::read_file(phone->requests_log()));
    std::size_t total = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(" Browse answered ");
        std::size_t apps = 0, bytes = 0;
        if (at != std::string::npos && std::sscanf(line.c_str() + at, " Browse answered %zu apps in %zu bytes", &apps, &bytes) == 2)
            total += bytes;
    }
    return total;
}

// The three Browses of a refresh with no attributes named.
void read_everything(device::DeviceConnection& c) {
    c._run([&] {
        auto proxy = c.backend().installation_proxy(c.lockdown());
        device_backend::BrowseOptions options;
        options.application_type = "User";
        options.max_records = device::MAX_APP_RECORDS;
        benchmark::DoNotOptimize(proxy->browse(options));
        options.application_type = "Any";
        options.show_placeholders = true;
        benchmark::DoNotOptimize(proxy->browse(options));
        options.show_placeholders = false;
        benchmark::DoNotOptimize(proxy->browse(options));
        proxy->close();
        return 0;
    });
}

void refresh(benchmark::State& state, bool named) {
    auto c = phones->connect(UDID);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto before = bytes_sent();
        if (named) {
            benchmark::DoNotOptimize(device::list_user_apps(*c));
            benchmark::DoNotOptimize(device::list_cloud_apps(*c));
        } else {
            read_everything(*c);
        }
        state.PauseTiming();
        bytes += bytes_sent() - before;
        state.ResumeTiming();
    }
    state.counters["phone_bytes_per_refresh"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}

void BM_RefreshFull(benchmark::State& state) { refresh(state, false); }
void BM_RefreshNamed(benchmark::State& state) { refresh(state, true); }
BENCHMARK(BM_RefreshFull)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RefreshNamed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    bool wire = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--wire") == 0) wire = true;
        else rest.push_back(argv[i]);
    }
    const fs::path folder = fs::temp_directory_path() / "tarvisk-bench-refresh-lists";
    fs::remove_all(folder);
    fs::create_directories(folder);
    nlohmann::json apps = nlohmann::json::array();
    for (int i = 0; i < CLOUD_RECORDS; ++i)
        apps.push_back({{"bundle", "com.bench.cloud" + std::to_string(i)}, {"name", "Offloaded " + std::to_string(i)},
                        {"short_version", "2.4." + std::to_string(i)}, {"demoted", i % 2 == 0}, {"placeholder", i % 2 == 1}});
    {
        fakes::SimProcess sim(folder, {{"phones", {{{"udid", UDID.toStdString()}, {"name", "iPhone"}, {"apps", apps},
                                                     {"generated_apps", OWN_APPS}}}}});
        phone = &sim;
        phones = std::make_shared<device::Service>();
        const auto failure = wire ? device_loader::load(TARVISK_WIRE_DEVICE_MODULE, *phones)
                                  : device_loader::start_helper(TARVISK_DEVICE_MODULE, *phones);
        if (failure) {
            std::fprintf(stderr, "no device library: %s\n", qPrintable(*failure));
            return 1;
        }
        std::printf("road: %s; phone: %d apps and %d cloud records\n", wire ? "wire plug-in" : "device helper", OWN_APPS,
                    CLOUD_RECORDS);
        int count = static_cast<int>(rest.size());
        benchmark::Initialize(&count, rest.data());
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        phone = nullptr;
        phones.reset();
    }
    fs::remove_all(folder);
    return 0;
}
