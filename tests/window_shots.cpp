// tarvisk-window-shots FOLDER: builds the real window with scripted dialogs
// and saves each page as FOLDER/<page>.png, for looking at the window.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include "app.h"
#include "fakes/scripted_dialogs.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc < 2) return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QApplication::setStyle("Fusion");
    auto* window = new QMainWindow;
    app::_apply_window_icon(window);
    app::App app(window, std::make_shared<fakes::ScriptedDialogs>());
    std::vector<device::AppRow> rows;
    const char* names[][3] = {{"Telegram", "ph.telegra.Telegraph", "11.2"}, {"Погода", "com.example.weather", "3.4.1"},
                              {"Notes Pro", "com.example.notes", "2.0"}, {"Банк", "ru.example.bank", "7.12"},
                              {"Straße Maps", "de.example.maps", "1.0.3"}};
    for (auto& n : names) rows.push_back({n[0], n[1], n[2]});
    if (argc > 2) {
        app._replace_app_rows(app.tree, rows);
        app._replace_app_rows(app.cloud_tree, rows);
    }
    window->show();
    int step = 0;
    const char* pages[] = {"install", "cloud", "apple"};
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &timer, [&] {
        if (step > 0) window->grab().save(folder + "/" + pages[step - 1] + ".png");
        if (step == 3) {
            QApplication::quit();
            return;
        }
        app._show_page(pages[step]);
        ++step;
    });
    timer.start(400);
    return QApplication::exec();
}
