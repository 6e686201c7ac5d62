// tarvisk-window-shots FOLDER [PACKAGE]: builds the real window and saves
// pictures of it in FOLDER, for looking at it as a user would.
//   without PACKAGE: the three pages with sample rows (install, cloud, apple);
//   with PACKAGE: the real device plug-in finds the phone usbmuxd offers
//   (the demo phone of scripts/run), lists its apps (device.png), then
//   installs PACKAGE and is caught mid-install (installing.png).
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <functional>

#include "ui/app.h"
#include "device/device_loader.h"
#include "fakes/scripted_dialogs.h"
#include "phone_lists.h"

namespace {

// Runs `step` every 100 ms until it returns true.
void poll(std::function<bool()> step) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        if (step()) timer->deleteLater();
    });
    timer->start(100);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QApplication::setStyle("Fusion");
    auto* window = new QMainWindow;
    app::_apply_window_icon(window);
    auto dialogs = std::make_shared<fakes::ScriptedDialogs>();
    app::Options options;
    // The shots of the pages are of a stand-in phone's lists; a package's
    // install is on the phone that is plugged in.
    auto phone = std::make_shared<fakes::FakeDeviceBackend>();
    phone->phones.push_back({});
    phone->phones.front().serial = "UDID-SHOTS";
    options.devices = argc > 2 ? std::make_shared<device::Service>() : std::make_shared<device::Service>(phone);
    app::MainWindow app(window, dialogs, options);
    window->show();
    auto save = [&](const char* name) { window->grab().save(folder + "/" + name + ".png"); };

    if (argc > 2) {
        const QString package = QString::fromLocal8Bit(argv[2]);
        if (device_loader::load_default(*options.devices)) return 1;
        app.work().devices().refresh();
        app.check_apple_service();
        int stage = 0;
        poll([&, package]() -> bool {
            if (stage == 0 && !app.work().activity().busy() && !app.work().devices().chosen_var.get().isEmpty()) {
                save("device");
                app.work().installs().type_path(package);
                app.work().installs().install();
                stage = 1;
            } else if (stage == 1 && app.work().activity().status_var.get().startsWith("Установка: 5")) {
                stage = 2;
            } else if (stage == 2 && app.work().activity().status_var.get().startsWith("Установка: 4")) {
                save("installing");
                QApplication::quit();
                return true;
            }
            return false;
        });
        QTimer::singleShot(60000, [] { QApplication::exit(3); });
        return QApplication::exec();
    }

    std::vector<device::AppRow> rows;
    const char* names[][3] = {{"Telegram", "ph.telegra.Telegraph", "11.2"}, {"Погода", "com.example.weather", "3.4.1"},
                              {"Notes Pro", "com.example.notes", "2.0"}, {"Банк", "ru.example.bank", "7.12"},
                              {"Straße Maps", "de.example.maps", "1.0.3"}};
    for (auto& n : names) rows.push_back({n[0], n[1], n[2]});
    app.work().devices().adopt({{"UDID-SHOTS", QString("iPhone")}});
    if (!test_support::lists_read(app.work(), phone->phones.front(), test_support::listed(rows), test_support::listed(rows)))
        return 1;
    // Each step waits its delay, then acts: long enough for slides and the
    // 120 ms relayout to end, except where a frame mid-slide is wanted.
    std::vector<std::pair<int, std::function<void()>>> script;
    for (const char* size : {"wide", "compact"}) {
        const bool compact = std::string(size) == "compact";
        script.push_back({0, [&, compact] { window->resize(compact ? 1100 : 1260, compact ? 700 : 820); }});
        for (const auto page : {app::Page::Install, app::Page::Library, app::Page::AppleId}) {
            script.push_back({0, [&, page] { app.show_page(page); }});
            script.push_back({500, [&, page, size] {
                                  save(QString("%1-%2").arg(app::page_key(page), size).toUtf8().constData());
                              }});
        }
    }
    script.push_back({0, [&] { app.show_page(app::Page::Install); }});
    script.push_back({48, [&] { save("mid-slide"); }});
    std::function<void(std::size_t)> run = [&](std::size_t index) {
        if (index == script.size()) return QApplication::quit();
        QTimer::singleShot(script[index].first, [&, index] {
            script[index].second();
            run(index + 1);
        });
    };
    run(0);
    return QApplication::exec();
}
