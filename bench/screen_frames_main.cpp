// tarvisk-bench-screen-frames: what a minute of screen sharing sends. The
// screen is the program's own window at 2560×1440 (what a support desk
// mostly sees), in three scenes of one minute each (a frame every 2 s):
// nothing moves; the user types a line into the search field; a photo-like
// picture changes each time; and a flat terminal that scrolls. Each frame goes through the share's own
// preparation (scaling, JPEG or PNG, the unchanged-screen check); the bytes
// that would go out are summed.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>
#include <functional>

#include "ui/app.h"
#include "fakes/scripted_dialogs.h"
#include "ui/pages/support_chat.h"

namespace {

struct Minute {
    long long bytes = 0;
    int frames_sent = 0;
    double prepare_ms = 0;
    const char* type = "";
};

Minute one_minute(const std::function<QImage(int)>& screen_at) {
    Minute minute;
    QByteArray last;
    const int frames = 60 * 1000 / support_chat::SCREEN_FRAME_MS;
    for (int i = 0; i < frames; ++i) {
        const QImage screen = screen_at(i);
        QElapsedTimer clock;
        clock.start();
        const auto frame = support_chat::prepare_frame(screen);
        minute.prepare_ms += double(clock.nsecsElapsed()) / 1e6;
        if (!frame || frame->digest == last) continue;
        last = frame->digest;
        minute.bytes += static_cast<long long>(frame->bytes.size());
        ++minute.frames_sent;
        minute.type = frame->content_type == "image/png" ? "PNG" : "JPEG";
    }
    minute.prepare_ms /= frames;
    return minute;
}

void report(const char* scene, const Minute& m) {
    std::printf("%-28s %7.1f KB/min  %2d frames sent  %-4s  prepare %.1f ms/frame\n", scene, double(m.bytes) / 1024.0,
                m.frames_sent, m.type, m.prepare_ms);
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QPointer<QMainWindow> window = new QMainWindow;
    app::Options options;
    options.preferences_file = std::filesystem::temp_directory_path() / "tarvisk-bench-frames-prefs.json";
    auto dialogs = std::make_shared<fakes::ScriptedDialogs>();
    {
        app::MainWindow main_window(window, dialogs, options);
        window->resize(2560, 1440);
        window->show();
        QApplication::processEvents();
        const QImage still = window->grab().toImage();

        report("nothing moves", one_minute([&](int) { return still; }));

        auto* search = window->findChild<QLineEdit*>("ipa_entry");
        report("typing", one_minute([&](int i) {
                   if (search) search->setText(QString("C:\\Users\\Анна\\Downloads\\Telegram.ipa").left(i));
                   QApplication::processEvents();
                   return window->grab().toImage();
               }));

        QImage flat(2560, 1440, QImage::Format_RGB32);
        report("a flat terminal, scrolling", one_minute([&](int i) {
                   flat.fill(Qt::white);
                   QPainter paint(&flat);
                   paint.setPen(Qt::black);
                   QFont font("monospace");
                   font.setStyleStrategy(QFont::NoAntialias);
                   font.setPixelSize(22);
                   paint.setFont(font);
                   for (int row = 0; row < 50; ++row)
                       paint.drawText(20, 28 * (row + 1), QString("$ ideviceinstaller --list  строка %1").arg(row + i));
                   return flat;
               }));

        QImage photo(2560, 1440, QImage::Format_RGB32);
        report("a changing photo", one_minute([&](int i) {
                   QRandomGenerator noise(static_cast<quint32>(i));
                   for (int y = 0; y < photo.height(); ++y) {
                       auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
                       for (int x = 0; x < photo.width(); ++x)
                           line[x] = qRgb((x / 10 + i * 3) % 256, (y / 6) % 256, int(noise.bounded(40)) + 100);
                   }
                   return photo;
               }));
        main_window.work().jobs().close();
        while (!main_window.work().jobs().lifecycle().finished()) QApplication::processEvents();
    }
    delete window.data();
    return 0;
}
