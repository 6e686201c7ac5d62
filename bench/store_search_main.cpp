// tarvisk-bench-store-search: how long a typed term takes to become results,
// and a version list its first described rows, through the real runner and
// the stand-in tool (a catalogue of 500 apps, one of them with 150 versions).
// Prints the median and the slowest of 20 runs of each.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/standin_store.h"
#include "store/store.h"

namespace {

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s median %6.1f ms   slowest %6.1f ms\n", what, ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / "tarvisk-bench-store-search";
    fs::remove_all(folder);
    fs::create_directories(folder / "home");
    nlohmann::json catalogue = nlohmann::json::array();
    for (int i = 0; i < 500; ++i)
        catalogue.push_back({{"bundle", "com.bench.app" + std::to_string(i)}, {"id", 1000 + i},
                             {"name", "Приложение " + std::to_string(i)}, {"version", "1.0"}});
    catalogue.push_back({{"bundle", "com.bench.notion"}, {"id", 42}, {"name", "Notion"}, {"generated_versions", 150}});
    std::ofstream(folder / "store.json")
        << nlohmann::json{{"accounts", {{{"email", "anna@example.com"}, {"password", "secret-pass"}}}}, {"catalogue", catalogue}}.dump();
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("TARVISK_STANDIN_STORE", (folder / "store.json").c_str(), 1);
    store::Store store(fakes::standin_config(folder));
    store.login("anna@example.com", "secret-pass");

    std::vector<double> search, versions;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer clock;
        clock.start();
        const auto found = store.search_apps("notion", 15);
        search.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (found.empty()) return 1;
        clock.restart();
        const auto ids = store.list_versions(42);
        versions.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (ids.size() != 150) return 1;
    }
    report("a term to its results", search);
    report("a version list (first rows)", versions);
    fs::remove_all(folder);
    return 0;
}
