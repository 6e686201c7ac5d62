#include "app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "device_loader.h"
#include "error_log.h"
#include "errors.h"
#include "paths.h"
#include "updater.h"

namespace app {
namespace {

// The window manager's close request becomes _on_close; the window itself
// is destroyed there, never by Qt's default handling.
class CloseFilter final : public QObject {
public:
    explicit CloseFilter(std::function<void()> on_close) : on_close_(std::move(on_close)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            event->ignore();
            on_close_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> on_close_;
};

QString asset(const char* name) { return QString::fromStdString(paths::resource_path({"assets", name}).string()); }

}  // namespace

QString window_title() {
    return QString("Tarvisk %1 — iPhone App Installer").arg(updater::APP_VERSION);
}

void _apply_window_icon(QMainWindow* window, platform::Platform p) {
    QImage image(asset("Tarvisk.png"));
    if (!image.isNull()) {
        QIcon icon(QPixmap::fromImage(image.scaled(WINDOW_ICON_SIZE_PX, WINDOW_ICON_SIZE_PX, Qt::IgnoreAspectRatio,
                                                   Qt::SmoothTransformation)));
        window->setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    }
    if (p == platform::Platform::Windows) {
        QIcon ico(asset("Tarvisk.ico"));
        if (!ico.isNull()) window->setWindowIcon(ico);
    }
}

App::App(QMainWindow* window, std::shared_ptr<dialogs::Dialogs> dialogs)
    : app_legacy::App(window, std::move(dialogs)) {
    window->setWindowTitle(window_title());
    window->resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    window->setMinimumSize(WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);
    window->setObjectName("main_window");
    window->setStyleSheet(QString("QMainWindow#main_window { background: %1; }").arg(BG));
    if (platform::host() != platform::Platform::MacOS) {
        QIcon icon(asset("Tarvisk.png"));
        if (!icon.isNull()) QApplication::setWindowIcon(icon);
    }
    close_filter_ = std::make_unique<CloseFilter>([this] { _on_close(); });
    window->installEventFilter(close_filter_.get());
}

App::~App() {
    if (root) root->removeEventFilter(close_filter_.get());
}

void App::_on_close() {
    if (_closing) return;
    // Layout and motion timers stop here once the window has them.
    app_legacy::App::_on_close();
}

bool _load_device_module(const QString& module_path, dialogs::Dialogs& dialogs) {
    const auto failure = device_loader::load(module_path);
    if (!failure) return true;
    error_log::error("Не удалось загрузить библиотеку устройств: " + failure->toStdString());
    QMainWindow hidden;
    dialogs.error(&hidden, "Ошибка запуска", device_loader::failure_text(*failure));
    return false;
}

void exit_process(int status) {
    error_log::flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Tarvisk");

    std::filesystem::path log_file;
    try {
        log_file = paths::log_path();
    } catch (const std::exception& e) {
        // Nothing can be logged without a data folder: say it and stop.
        std::cerr << errors::describe_trace(std::current_exception()) << std::endl;
        QMessageBox::critical(nullptr, "Ошибка запуска", QString::fromStdString(e.what()));
        return 1;
    }
    app_legacy::_setup_crash_logging(log_file);

    dialogs::QtDialogs startup_dialogs;
    if (!_load_device_module(device_loader::default_module_path(), startup_dialogs)) return 1;

    QApplication::setStyle("Fusion");

    auto* window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    _apply_window_icon(window);
    QObject::connect(window, &QObject::destroyed, &application, &QCoreApplication::quit);
    App controller(window, std::make_shared<dialogs::QtDialogs>());

    window->show();
    return QApplication::exec();
}

}  // namespace app
