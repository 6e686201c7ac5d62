// The program's entry: the start-up order, from the log to the window's
// first frame, then the device library and the scheduled first tasks.
#include <QApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTimer>
#include <QMainWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>

#include "ui/app.h"
#include "ui/desktop.h"
#include "core/heap.h"
#include "core/text_paths.h"
#include "features/controller.h"
#include "device/device_loader.h"
#include "ui/first_frame.h"
#include "ui/font_warmup.h"
#include "core/crash_logging.h"
#include "ui/ui_fonts.h"
#include "core/error_log.h"
#include "core/startup_trace.h"
#include "core/errors.h"
#include "core/jobs.h"
#include "core/lifecycle.h"
#include "core/paths.h"
#include "core/process_groups.h"
#include "core/process_runner.h"
#include "core/single_instance.h"
#include "store/store.h"

namespace app {

bool load_device_module(const QString& path, device::Service& into, dialogs::Dialogs& dialogs, QWidget* over) {
    const auto failure = device_loader::load_for_platform(path, into);
    if (!failure) return true;
    error_log::error("Не удалось загрузить библиотеку устройств: " + failure->toStdString());
    QMainWindow hidden;
    dialogs.error(over ? over : &hidden, "Ошибка запуска", device_loader::failure_text(*failure));
    return false;
}

void exit_process(int status) {
    // Whatever ended the run, no child of ours outlives it.
    if (process_groups::count() > 0) process_groups::end_all(lifecycle::CHILD_GRACE);
    error_log::flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

namespace {

// The device plug-in (whose failure still ends the program with the start-up
// box), the window icon, the sweep of what a killed run left and the
// start-up tasks. False when the program must end.
bool _after_first_frame(MainWindow& controller, device::Service& devices, QMainWindow* window, dialogs::Dialogs& dialogs,
                        const std::filesystem::path& data, const QElapsedTimer& since_start) {
    startup_trace::mark("first frame");
#if defined(__linux__)
    // Before the first tool runs: everything a tool starts ends with the tool, or with us.
    process_runner::use_keeper(text_paths::from_qstring(QCoreApplication::applicationDirPath() + "/tarvisk-child-keeper"));
#endif
    if (!load_device_module(device_loader::default_module_path(), devices, dialogs, window)) return false;
    startup_trace::mark("device plug-in");
    _apply_window_icon(window);
    startup_trace::mark("window icon");
    // What a killed run left half-written, swept quietly off the window thread.
    jobs::process_jobs().start("tarvisk-sweep", [data] {
        std::optional<std::filesystem::path> home;
        if (const auto set = text_paths::environment("HOME"); set && !set->empty()) home = text_paths::from_utf8(*set);
        paths::sweep_left_behind(data, home);
    });
    // Each at its time from the start, or at once where the first frame came later.
    const auto from_start = [&since_start](int ms) { return std::max(0, ms - static_cast<int>(since_start.elapsed())); };
    controller.work().jobs().after(from_start(100), [&controller] { controller.work().devices().refresh(); });
    controller.work().jobs().after(from_start(140), [&controller] { controller.check_apple_service(); });
    controller.work().jobs().after(from_start(200), [&controller] { controller.work().apple_id().check_login(); });
    controller.work().jobs().after(from_start(400), [&controller] { controller.build_support_chat(); });
    controller.work().jobs().after(from_start(1800), [&controller] { controller.work().updates().check(); });
    if (startup_trace::enabled())
        QTimer::singleShot(5000, window, [] { startup_trace::mark("5 s after the first frame"); });
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    heap::return_large_blocks_when_freed();
    // Before any file is opened: a closed error stream's slot would go to it.
    error_log::hold_standard_streams();
    QElapsedTimer since_start;
    since_start.start();
    startup_trace::enable_if_asked();
    startup_trace::mark("main");
    font_warmup::FontWarmup fonts_ahead(ui_fonts::warm_up);
    // The lock that keeps to one program per data folder is taken while Qt
    // starts (its file is synced to disk). Without a data folder there is no
    // lock to take; that is told below, once there is a window to tell it in.
    std::optional<single_instance::SingleInstance> instance;
    try {
        instance.emplace(paths::log_path().parent_path());
    } catch (...) {
    }
    QApplication application(argc, argv);
    // The warm-up uses Qt's fonts: it ends before the application does.
    const auto fonts_done = qScopeGuard([&fonts_ahead] { fonts_ahead.wait(); });
    startup_trace::mark("Qt application");
    // The sidebar's artwork is decoded and scaled on a thread of its own
    // while the rest of the start runs; the window takes it ready.
    const std::shared_future<QImage> lockup_ahead =
        std::async(std::launch::async, [ratio = screen_pixel_ratio()] {
            return _brand_lockup_image(BRAND_LOCKUP_WIDTH, BRAND_LOCKUP_HEIGHT, ratio);
        }).share();
    QApplication::setApplicationName("Tarvisk");
    QGuiApplication::setDesktopFileName("tarvisk");  // the desktop entry: its icon and name in docks and task lists
    install_russian_translations(application);
    startup_trace::mark("translations");

    std::filesystem::path log_file;
    try {
        log_file = paths::log_path();
    } catch (const std::exception& e) {
        // Nothing can be logged without a data folder: say it and stop.
        std::cerr << errors::describe_trace(std::current_exception()) << std::endl;
        dialogs::QtDialogs().error(nullptr, "Ошибка запуска", QString::fromStdString(e.what()));
        return 1;
    }
    crash_logging::setup(log_file);
    if (const auto problem = paths::data_folder_problem()) {
        error_log::error(*problem);
        dialogs::QtDialogs().warning(nullptr, "Папка данных недоступна", QString::fromStdString(*problem));
    }
    startup_trace::mark("data folder and log");
    if (const auto link = paths::followed_data_link()) {
        std::error_code ec;
        // The log has one kind of entry; this one is a note, not a fault.
        error_log::error("Папка данных " + text_paths::to_utf8(*link) + " — ссылка; данные хранятся там, куда она ведёт: " +
                         text_paths::to_utf8(std::filesystem::canonical(*link, ec)));
    }
    // One program per data folder: a second start brings the first to the front and ends.
    if (!instance) instance.emplace(log_file.parent_path());
    if (!instance->acquired()) {
        const auto refusal = instance->refusal();
        if (refusal != single_instance::Refusal::AnotherProgramRuns) {
            const auto text = single_instance::refusal_text(refusal);
            error_log::error(text);
            dialogs::QtDialogs().error(nullptr, "Ошибка запуска", QString::fromStdString(text));
            return 1;
        }
        if (!instance->ask_running_to_raise())
            dialogs::QtDialogs().info(nullptr, "Tarvisk", "Tarvisk уже запущен.");
        return 0;
    }
    dialogs::QtDialogs startup_dialogs;
    // The support server is fixed for the run before the window exists; a
    // development run's wrong setting stops here rather than failing later.
    support_chat::Endpoint support_endpoint;
    try {
        support_endpoint = {support_chat::resolve_api_base(), support_chat::development_ca_file()};
    } catch (const support_chat::ConfigError& e) {
        error_log::error(e.what());
        startup_dialogs.error(nullptr, "Ошибка запуска", QString::fromUtf8(e.what()));
        return 1;
    }

    QApplication::setStyle("Fusion");
    startup_trace::mark("support endpoint and style");

    auto* window = new QMainWindow;
    QObject::connect(window, &QObject::destroyed, &application, &QCoreApplication::quit);
    close_on_termination(window);
    Options options;
    options.support_endpoint = support_endpoint;
    options.build_pages_on_first_visit = true;
    options.brand_lockup = lockup_ahead;
    options.devices = std::make_shared<device::Service>();
    if (!log_file.empty()) options.icons_folder = log_file.parent_path() / "icons";
    try {
        options.store = std::make_shared<store::Store>(store::default_config());
    } catch (...) {
        // Without its folders the App Store component is off; the rest works.
        error_log::exception("Модуль App Store недоступен:", std::current_exception());
    }
    startup_trace::mark("store configuration");
    auto window_dialogs = std::make_shared<dialogs::QtDialogs>();
    window_dialogs->set_main_window(window);
    MainWindow controller(window, window_dialogs, options);
    startup_trace::mark("window built (pages, style sheet, fonts)");

    instance->on_raise_request(window, [window] {
        window->showNormal();
        window->raise();
        window->activateWindow();
    });

    window->show();
    startup_trace::mark("window shown");
    // What the first frame does not need comes after it.
    after_first_frame(window, [&controller, devices = options.devices, window, &startup_dialogs, data = log_file.parent_path(), &since_start] {
        if (!_after_first_frame(controller, *devices, window, startup_dialogs, data, since_start)) QCoreApplication::exit(1);
    });
    const int status = QApplication::exec();
    // The window is gone by the lifecycle's way out; what belongs to no
    // window (device workers, the log's reader) is ended here.
    error_log::close_stderr_route();
    const bool all_joined = jobs::process_jobs().stop_and_join(lifecycle::JOB_GRACE) &&
                            controller.work().jobs().lifecycle().jobs().running() == 0;
    instance->release();
    // A straggler that ignored its stop may still hold what destructors
    // would tear down under it: only then does the process leave at once.
    if (!all_joined) {
        error_log::error("Выход без разбора: фоновые задачи не закончились вовремя.");
        exit_process(status);
    }
    if (process_groups::count() > 0) process_groups::end_all(lifecycle::CHILD_GRACE);
    error_log::flush();
    return status;  // every destructor runs
}

}  // namespace app
