#include "ui/font_warmup.h"

#include <QCoreApplication>

#include <mutex>

// The build defines TARVISK_HAS_FONTCONFIG where it links fontconfig.
#if defined(TARVISK_HAS_FONTCONFIG) && !defined(_WIN32) && !defined(__APPLE__)
#define WARM_FONTCONFIG 1
#include <fontconfig/fontconfig.h>
#endif
#if defined(WARM_FONTCONFIG) && defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace font_warmup {
namespace {

#if defined(WARM_FONTCONFIG)
// The warm-up whose Qt part waits for Qt's platform; none once it started
// or the program went on without it.
std::mutex pending_lock;
FontWarmup* pending = nullptr;

// The reading runs a step below the window's thread. On a machine with few
// cores it otherwise takes turns with Qt's own start (and the display
// server), which the window needs first; the reading fills the gaps while
// the window's thread waits on the server. Linux gives each thread a nice
// value of its own; elsewhere the reading keeps the usual priority.
void yield_to_window_thread() {
#if defined(__linux__)
    constexpr int READER_NICENESS = 5;
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), READER_NICENESS);
#endif
}
#endif

}  // namespace

// Called by Qt from the application's constructor once its platform (and so
// its font database) exists; the rest of Qt's start runs after it. The Qt
// part keeps the usual priority: the window's thread may soon wait for it.
void on_qt_platform_up() {
#if defined(WARM_FONTCONFIG)
    const std::lock_guard hold(pending_lock);
    if (!pending) return;
    pending->qt_part_ = std::thread(std::move(pending->with_qt_));
    pending = nullptr;
#endif
}

FontWarmup::FontWarmup(std::function<void()> with_qt) {
#if defined(WARM_FONTCONFIG)
    // FcInit sets the current configuration once, atomically: Qt, asking
    // while this runs, gets the same configuration or builds its own.
    reader_ = std::thread([] {
        yield_to_window_thread();
        FcInit();
    });
    if (with_qt) {
        with_qt_ = std::move(with_qt);
        {
            const std::lock_guard hold(pending_lock);
            pending = this;
        }
        qAddPreRoutine(on_qt_platform_up);
    }
#else
    (void)with_qt;
#endif
}

FontWarmup::~FontWarmup() { wait(); }

void FontWarmup::wait() {
#if defined(WARM_FONTCONFIG)
    {
        const std::lock_guard hold(pending_lock);
        if (pending == this) pending = nullptr;
    }
#endif
    if (reader_.joinable()) reader_.join();
    if (qt_part_.joinable()) qt_part_.join();
}

}  // namespace font_warmup
