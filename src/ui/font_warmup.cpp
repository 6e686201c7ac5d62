#include "font_warmup.h"

// The build defines TARVISK_HAS_FONTCONFIG where it links fontconfig.
#if defined(TARVISK_HAS_FONTCONFIG) && !defined(_WIN32) && !defined(__APPLE__)
#define WARM_FONTCONFIG 1
#include <fontconfig/fontconfig.h>
#endif

namespace font_warmup {

FontWarmup::FontWarmup() {
#if defined(WARM_FONTCONFIG)
    // FcInit sets the current configuration once, atomically: Qt, asking
    // while this runs, gets the same configuration or builds its own.
    reader_ = std::thread([] { FcInit(); });
#endif
}

FontWarmup::~FontWarmup() { wait(); }

void FontWarmup::wait() {
    if (reader_.joinable()) reader_.join();
}

}  // namespace font_warmup
