// tarvisk-bench-motion [SECONDS]: what the window's motion costs the window
// thread. For animations on (idle, then busy) and off (idle and busy) it
// counts the timer wake-ups of the window thread and its CPU share over
// SECONDS (10 by default). The device auto-refresh is held back so only the
// window's own motion is measured.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ui/app.h"
#include "fakes/scripted_dialogs.h"
#include "ui/ui_preferences.h"

namespace {

class WakeCounter final : public QObject {
public:
    long timers = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer) ++timers;
        return QObject::eventFilter(watched, event);
    }
};

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool motion_pending(const app::MainWindow& app) {
    return app.moving();
}

void measure(const char* name, bool animations, bool busy, double seconds, const std::filesystem::path& preferences) {
    ui_preferences::save_animations_enabled(animations, preferences);
    auto* window = new QMainWindow;
    app::Options options;
    options.preferences_file = preferences;
    {
        app::MainWindow app(window, std::make_shared<fakes::ScriptedDialogs>(), options);
        app.work().devices().stop_auto_refresh();
        window->show();
        if (busy) app.work().activity().set_busy(true, QString("Работаем…"));
        // Let the start-up fade and the first layout pass before counting.
        QEventLoop settle;
        QTimer::singleShot(1000, &settle, &QEventLoop::quit);
        settle.exec();

        WakeCounter counter;
        QCoreApplication::instance()->installEventFilter(&counter);
        bool motion_seen = false;
        const double cpu_start = thread_cpu_seconds();
        QEventLoop loop;
        QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] { motion_seen = motion_seen || motion_pending(app); });
        watch.start(1000);
        loop.exec();
        const double cpu = thread_cpu_seconds() - cpu_start;
        QCoreApplication::instance()->removeEventFilter(&counter);
        // The watch and the end timer themselves: one a second, one at the end.
        const long motion_timers = counter.timers - long(seconds) - 1;
        std::printf("%-26s wake-ups/s %6.1f   CPU %5.2f %%   motion pending: %s\n", name, motion_timers / seconds,
                    100.0 * cpu / seconds, motion_seen ? "yes" : "no");
        app.work().jobs().close();
    }
    delete window;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const auto folder = std::filesystem::temp_directory_path() / "tarvisk-bench-motion";
    std::filesystem::create_directories(folder);
    const auto preferences = folder / "ui_preferences.json";
    std::printf("platform %s, %.0f s each\n", qPrintable(QGuiApplication::platformName()), seconds);
    measure("animations on, idle", true, false, seconds, preferences);
    measure("animations on, busy", true, true, seconds, preferences);
    measure("animations off, idle", false, false, seconds, preferences);
    measure("animations off, busy", false, true, seconds, preferences);
    std::filesystem::remove_all(folder);
    return 0;
}
