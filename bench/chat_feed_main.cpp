// tarvisk-bench-chat [MESSAGES]: what a long support conversation costs the
// window. Opens the chat offscreen, hands it MESSAGES server messages
// (10,000 by default) as a loaded conversation does, and reports the time
// until the newest part is on screen, the longest the window thread was
// busy at one stretch meanwhile, the time to show one step of earlier
// messages, and the program's peak resident memory.
#include <QApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fakes/scripted_dialogs.h"
#include "ui/pages/support_chat.h"

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;

    QMainWindow main_window;
    main_window.resize(900, 600);
    main_window.show();
    workflow::Jobs jobs{[](std::exception_ptr) {}};
    fakes::ScriptedDialogs dialogs;
    support_chat::Conversation conversation({}, "bench", jobs);
    support_chat::SupportChat chat(&main_window, {jobs, dialogs, {}}, conversation);
    chat.open();

    std::vector<support_chat::Message> messages;
    messages.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        messages.push_back({i % 2 ? "assistant" : "user",
                            QString("Сообщение %1: текст средней длины, чтобы строка переносилась в пузыре, как в "
                                    "настоящей переписке с поддержкой.")
                                .arg(i + 1)});
    const int expected = int(std::min<std::size_t>(messages.size(), support_chat::MAX_SHOWN_MESSAGES)) + 1 +
                         (messages.size() > support_chat::MAX_SHOWN_MESSAGES ? 1 : 0);  // + greeting, + button
    auto shown = [&] { return chat.window()->findChild<QScrollArea*>("support_feed")->widget()->layout()->count() - 1; };  // without the stretch

    // The longest gap between two turns of the event loop is the longest the window could not answer.
    QElapsedTimer gap;
    qint64 longest_gap_ms = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest_gap_ms = std::max(longest_gap_ms, gap.restart());
    });

    QElapsedTimer clock;
    clock.start();
    gap.start();
    chat.conversation().apply_thread(messages);
    longest_gap_ms = std::max(longest_gap_ms, gap.restart());
    ticker.start();
    while (shown() < expected && clock.elapsed() < 600000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    const qint64 newest_ms = clock.elapsed();
    ticker.stop();

    qint64 earlier_ms = -1;
    if (auto* earlier = chat.window()->findChild<QScrollArea*>("support_feed")->findChild<QPushButton*>("support_earlier")) {
        clock.restart();
        earlier->click();
        QApplication::processEvents();
        earlier_ms = clock.elapsed();
    }

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("messages %d\nnewest part shown in %lld ms\nlongest busy stretch %lld ms\n", count,
                static_cast<long long>(newest_ms), static_cast<long long>(longest_gap_ms));
    if (earlier_ms >= 0) std::printf("earlier step shown in %lld ms\n", static_cast<long long>(earlier_ms));
    std::printf("peak resident memory %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    chat.close();
    return 0;
}
