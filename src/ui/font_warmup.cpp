#include "ui/font_warmup.h"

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

FontWarmup::FontWarmup() {
#if defined(WARM_FONTCONFIG)
    // FcInit sets the current configuration once, atomically: Qt, asking
    // while this runs, gets the same configuration or builds its own.
    reader_ = std::thread([] {
        yield_to_window_thread();
        FcInit();
    });
#endif
}

FontWarmup::~FontWarmup() { wait(); }

void FontWarmup::wait() {
    if (reader_.joinable()) reader_.join();
}

}  // namespace font_warmup
