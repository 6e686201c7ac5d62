#pragma once
// The window as the tests build it: a Qt main window, scripted dialogs and
// app::MainWindow over them, torn down in the program's order (MainWindow
// first, then the Qt window it was given). Fixtures take it as a base, so their bodies name
// `window`, `dialogs` and `app` as before.

#include <QApplication>
#include <QMainWindow>
#include <QPointer>

#include <memory>

#include "fakes/scripted_dialogs.h"
#include "test_support.h"
#include "ui/app.h"

namespace test_window {

struct WindowUnderTest {
    std::shared_ptr<fakes::ScriptedDialogs> dialogs = std::make_shared<fakes::ScriptedDialogs>();
    QPointer<QMainWindow> window = new QMainWindow;
    std::unique_ptr<app::MainWindow> app;

    // Builds MainWindow over the Qt window; once one was built (or the window
    // went), over a fresh one.
    void build_app(const app::Options& options = {}) { build_app(dialogs, options); }
    // The same asking through `asking` (Qt's own dialogs, say) instead of the scripted ones.
    void build_app(std::shared_ptr<dialogs::Dialogs> asking, const app::Options& options = {}) {
        if (app || !window) {
            tear_down();
            window = new QMainWindow;
        }
        app = std::make_unique<app::MainWindow>(window, std::move(asking), options);
    }
    // Shown and active, as the user meets it.
    void show_active() {
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window);
    }
    void tear_down() {
        app.reset();
        delete window.data();
    }
    ~WindowUnderTest() { tear_down(); }
};

}  // namespace test_window
