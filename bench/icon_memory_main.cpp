// tarvisk-bench-icon-memory: the program's resident memory once its tables
// show the pictures of 1000 apps, each a sound 1024 x 1024 PNG of 468 KB,
// against the same 1000 apps with the simulated phone's small pictures,
// through the program's own window, device helper and pictures folder.
// Each kind is measured in a fresh process of its own; prints both, in MB.
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QProcess>
#include <QTreeView>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/heap.h"
#include "device/device_loader.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/sim_process.h"
#include "test_support.h"
#include "ui/app.h"
#include "ui/apps_table.h"

namespace {

constexpr int APPS = 1000;

// Resident memory of this process, in kB, as the kernel counts it.
long resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

int measure(const std::string& kind) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("tarvisk-bench-icon-memory-" + kind);
    fs::remove_all(folder);
    fs::create_directories(folder / "data");
    nlohmann::json apps = nlohmann::json::array();
    for (int i = 0; i < APPS; ++i) {
        nlohmann::json app{{"bundle", "com.bench.icon" + std::to_string(i)}, {"name", "App " + std::to_string(i)}};
        if (kind == "large") app["icon"] = "large";
        apps.push_back(app);
    }
    fakes::SimProcess phone(folder, nlohmann::json{{"phones", {{{"udid", "UDID-ICONS"}, {"name", "iPhone"}, {"apps", apps}}}}});
    auto phones = std::make_shared<device::Service>();
    if (auto failure = device_loader::load_default(*phones)) {
        std::fprintf(stderr, "no device library: %s\n", qPrintable(*failure));
        return 1;
    }
    auto* window = new QMainWindow;
    app::Options options;
    options.preferences_file = folder / "data/ui_preferences.json";
    options.icons_folder = folder / "data/icons";
    options.devices = phones;
    // The pictures folder keeps them all: this measures memory, not the trim.
    auto shell = std::make_unique<app::MainWindow>(window, std::make_shared<fakes::ScriptedDialogs>(), options);
    window->show();
    auto* model = apps_table::model_of(window->findChild<QTreeView*>("tree"));
    const long before = resident_kb();
    QElapsedTimer clock;
    clock.start();
    shell->work().devices().refresh();
    const bool all = test_support::wait_until([&] {
        if (model->rows().size() != APPS) return false;
        for (const auto& row : model->rows())
            if (!model->has_icon(row.bundle_id)) return false;
        return true;
    }, std::chrono::minutes(10));
    const auto shown_ms = clock.elapsed();
    // What a moment later still holds: the transient reads are over.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("%s %ld %ld %lld %d\n", kind.c_str(), before, resident_kb(), static_cast<long long>(shown_ms), all ? 1 : 0);
    shell.reset();
    delete window;
    fs::remove_all(folder);
    return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--one") {
        heap::return_large_blocks_when_freed();  // as the program's main does first
        if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        QApplication application(argc, argv);
        return measure(argv[2]);
    }
    QCoreApplication application(argc, argv);
    long small_kb = 0, large_kb = 0;
    for (const char* kind : {"small", "large"}) {
        QProcess one;
        one.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        one.start(QCoreApplication::applicationFilePath(), {"--one", kind});
        if (!one.waitForFinished(900000) || one.exitCode() != 0) {
            std::fprintf(stderr, "the %s run failed\n", kind);
            return 1;
        }
        char name[16] = {};
        long before = 0, after = 0;
        long long ms = 0;
        int all = 0;
        if (std::sscanf(one.readAllStandardOutput().constData(), "%15s %ld %ld %lld %d", name, &before, &after, &ms, &all) != 5)
            return 1;
        std::printf("%d apps, %s pictures: resident %.1f MB before the list, %.1f MB with every picture shown (%.1f s)\n",
                    APPS, kind, before / 1024.0, after / 1024.0, ms / 1000.0);
        (std::string(kind) == "small" ? small_kb : large_kb) = after;
    }
    std::printf("large against small: %+.1f MB\n", (large_kb - small_kb) / 1024.0);
    return 0;
}
