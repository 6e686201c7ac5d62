// tarvisk-bench-screen-frames: what a minute of screen sharing sends. The
// share runs as the program runs it: the chat's own share with its bar over
// the program's window, the screen captured whole (a 2560×1440 screen that
// the offscreen platform composes from every window, the bar on top, as a
// system's capture does), and the share's frame worker deciding what goes
// out. Four scenes of one minute each, a frame every 2 s: nothing moves; the
// user types a line into the search field; a flat terminal scrolls; a
// photo-like picture changes each time. The bytes that go out are summed.
// Frames come every second of real time, so the bar's countdown, ticking on
// its own clock, differs from one frame to the next as it does every 2 s;
// a minute's thirty frames take half a minute.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QRandomGenerator>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>

#include "ui/app.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/support_standin.h"
#include "ui/pages/support_chat.h"
#include "test_support.h"

namespace {

constexpr int SCREEN_W = 2560, SCREEN_H = 1440;
constexpr int FRAMES_A_MINUTE = 60 * 1000 / support_chat::SCREEN_FRAME_MS;
// Real time between frames: the countdown's one tick, and time enough for the worker to prepare each frame.
constexpr int FRAME_EVERY_MS = 1000;

struct Minute {
    std::mutex mutex;
    long long bytes = 0;
    int frames_sent = 0;
    std::string type;
    double prepare_ms = 0;
};

void report(const char* scene, Minute& m) {
    std::lock_guard lock(m.mutex);
    std::printf("%-28s %7.1f KB/min  %2d frames sent  %-4s  prepare %.1f ms/frame\n", scene, double(m.bytes) / 1024.0,
                m.frames_sent, m.type.c_str(), m.prepare_ms / FRAMES_A_MINUTE);
}

support_chat::Palette palette() {
    return {{"BG", app::BG},     {"CARD", app::CARD},   {"FIELD", app::FIELD}, {"LINE", app::LINE},
            {"TEXT", app::TEXT}, {"TEXT2", app::TEXT2}, {"TEXT3", app::TEXT3}, {"ACCENT", app::ACCENT},
            {"ACCENT_HOVER", app::ACCENT_HOVER}, {"ACCENT_DARK", app::ACCENT_DARK}, {"ON_ACCENT", app::ON_ACCENT},
            {"HOVER_SOFT", app::HOVER_SOFT}};
}

}  // namespace

int main(int argc, char** argv) {
    test_support::TempDir tmp;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        const auto screens = tmp / "screens.json";
        std::ofstream(screens) << R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": )" << SCREEN_W
                               << R"(, "height": )" << SCREEN_H << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QByteArray::fromStdString(screens.string()));
    }
    QApplication application(argc, argv);
    fakes::SupportStandin desk(tmp.path(), nlohmann::json::parse(R"({"answers": [{"contains": ["экран"], "answer": "Покажите."}]})"));
    QPointer<QMainWindow> window = new QMainWindow;
    app::Options options;
    options.preferences_file = tmp / "ui_preferences.json";
    options.support_endpoint = desk.endpoint();
    auto dialogs = std::make_shared<fakes::ScriptedDialogs>();
    {
        app::MainWindow main_window(window, dialogs, options);
        window->setGeometry(0, 0, SCREEN_W, SCREEN_H);
        window->show();
        QApplication::processEvents();

        Minute* minute = nullptr;
        std::function<void(int)> scene_step;
        int frame = 0;
        support_chat::SupportChat* chat = nullptr;
        support_chat::ChatKit kit{main_window.work().jobs(), *dialogs, palette()};
        kit.platform = platform::Platform::Other;
        kit.frame_interval_ms = FRAME_EVERY_MS;
        kit.grab_screen = [&] {
            // The first capture is the share's probe; the minute's frames follow.
            if (frame > 0 && frame <= FRAMES_A_MINUTE) {
                scene_step(frame);
                QApplication::processEvents();
            }
            QImage capture = support_chat::grab_screen();
            if (frame > 0 && frame <= FRAMES_A_MINUTE) {
                QElapsedTimer clock;
                clock.start();
                (void)support_chat::prepare_frame(capture, chat->share_bar_in(capture));
                std::lock_guard lock(minute->mutex);
                minute->prepare_ms += double(clock.nsecsElapsed()) / 1e6;
            }
            ++frame;
            return capture;
        };
        kit.send_frame = [&](std::int64_t, const support_chat::PreparedFrame& prepared, std::stop_token) {
            std::lock_guard lock(minute->mutex);
            minute->bytes += static_cast<long long>(prepared.bytes.size());
            ++minute->frames_sent;
            minute->type = prepared.content_type == "image/png" ? "PNG" : "JPEG";
            return support_chat::FrameOutcome::Accepted;
        };
        support_chat::SupportChat share(window, std::move(kit), main_window.work().support());
        chat = &share;
        share.open();
        share.window()->findChild<QLineEdit*>("support_entry")->setText("Посмотрите мой экран");
        share.send();
        if (!test_support::wait_until([&] { return share.conversation().thread_id().has_value(); })) {
            std::fprintf(stderr, "the support stand-in gave no conversation\n");
            return 1;
        }
        share.close();

        const auto run = [&](const char* name, std::function<void(int)> step) {
            Minute shown;
            minute = &shown;
            scene_step = std::move(step);
            frame = 0;
            share.toggle_screen_share();
            if (!share.sharing()) {
                std::fprintf(stderr, "the share did not start: the capture was empty\n");
                return;
            }
            // Two frames more let the worker finish the minute's last one.
            test_support::wait_until([&] { return frame > FRAMES_A_MINUTE + 2; }, std::chrono::minutes(2));
            share.stop_screen_share();
            report(name, shown);
        };

        run("nothing moves", [](int) {});
        auto* search = window->findChild<QLineEdit*>("ipa_entry");
        run("typing", [&](int i) {
            if (search) search->setText(QString("C:\\Users\\Анна\\Downloads\\Telegram.ipa").left(i));
        });

        // The other scenes fill the screen with a window of their own, under the bar.
        QLabel scene;
        scene.setWindowFlags(Qt::FramelessWindowHint);
        scene.setGeometry(0, 0, SCREEN_W, SCREEN_H);
        QImage flat(SCREEN_W, SCREEN_H, QImage::Format_RGB32);
        const auto terminal = [&](int i) {
            flat.fill(Qt::white);
            QPainter paint(&flat);
            paint.setPen(Qt::black);
            QFont font("monospace");
            font.setStyleStrategy(QFont::NoAntialias);
            font.setPixelSize(22);
            paint.setFont(font);
            for (int row = 0; row < 50; ++row)
                paint.drawText(20, 28 * (row + 1), QString("$ ideviceinstaller --list  строка %1").arg(row + i));
            paint.end();
            scene.setPixmap(QPixmap::fromImage(flat));
        };
        terminal(0);
        scene.show();
        QApplication::processEvents();
        run("a flat terminal, scrolling", terminal);

        QImage photo(SCREEN_W, SCREEN_H, QImage::Format_RGB32);
        run("a changing photo", [&](int i) {
            QRandomGenerator noise(static_cast<quint32>(i));
            for (int y = 0; y < photo.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(photo.scanLine(y));
                for (int x = 0; x < photo.width(); ++x)
                    line[x] = qRgb((x / 10 + i * 3) % 256, (y / 6) % 256, int(noise.bounded(40)) + 100);
            }
            scene.setPixmap(QPixmap::fromImage(photo));
        });
        scene.hide();
        main_window.work().jobs().close();
        while (!main_window.work().jobs().lifecycle().finished()) QApplication::processEvents();
    }
    delete window.data();
    return 0;
}
