#include "ui/desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QMainWindow>
#include <QTranslator>

#if defined(_WIN32)
#include <QAbstractNativeEventFilter>
#include <QPointer>

#include <csignal>
#else
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include "core/paths.h"
#include "core/text_paths.h"

#if defined(_WIN32)
// Last: Windows' own defines (ERROR) would rename what the headers above declare.
#include <windows.h>
#endif

namespace app {

bool install_russian_translations(QCoreApplication& application) {
    // A package may carry Qt's translations beside the program; a system Qt has its own.
    const QStringList folders{text_paths::to_qstring(paths::resource_path({"translations"})),
                              QCoreApplication::applicationDirPath() + "/translations",
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    for (const QString& folder : folders) {
        auto* translator = new QTranslator(&application);
        if (translator->load(QLocale(QLocale::Russian, QLocale::Russia), "qtbase", "_", folder)) {
            application.installTranslator(translator);
            return true;
        }
        delete translator;
    }
    return false;
}

#if !defined(_WIN32)
namespace {

int termination_pipe[2] = {-1, -1};

void on_termination(int) {
    const char byte = 1;
    // Only async-signal-safe work here: the window thread does the rest.
    [[maybe_unused]] const auto written = ::write(termination_pipe[1], &byte, 1);
}

}  // namespace

void close_on_termination(QMainWindow* window) {
    if (termination_pipe[0] < 0 && ::pipe2(termination_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(termination_pipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char byte;
        while (::read(termination_pipe[0], &byte, 1) > 0) {
        }
        window->close();  // the same road as the window's close button
    });
    struct sigaction action {};
    action.sa_handler = &on_termination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}
#else
namespace {

QPointer<QMainWindow> terminating_window;

// The C runtime calls this on the thread that raised the signal (Ctrl+C
// comes on a thread of its own): the close is posted to the window's thread.
void on_termination(int signal) {
    ::signal(signal, &on_termination);
    if (terminating_window) QMetaObject::invokeMethod(terminating_window.data(), "close", Qt::QueuedConnection);
}

// Windows ends a session with WM_ENDSESSION to every top-level window: the
// program takes the window's own way out before the session goes.
class SessionEndFilter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "windows_generic_MSG") return false;
        const auto* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_ENDSESSION && msg->wParam && terminating_window) terminating_window->close();
        return false;
    }
};

}  // namespace

void close_on_termination(QMainWindow* window) {
    terminating_window = window;
    static SessionEndFilter filter;
    static const bool installed = [] {
        QCoreApplication::instance()->installNativeEventFilter(&filter);
        return true;
    }();
    (void)installed;
    for (const int signal : {SIGTERM, SIGINT}) ::signal(signal, &on_termination);
}
#endif

}  // namespace app
