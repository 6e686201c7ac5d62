#pragma once
// The one place that decides the program's font family.

#include <QFont>
#include <QString>
#include <QStringList>

#include "core/platform.h"

namespace ui_fonts {

inline constexpr const char* MAC_FAMILY = ".AppleSystemUIFont";
inline constexpr const char* WIN_FAMILY = "Segoe UI";

QString family(platform::Platform p = platform::host());
// The family first, then sans-serif families Qt falls back to in order
// where it is missing (Segoe UI on a system without it): without them Qt's
// own fallback can set Latin words in a serif face beside Cyrillic ones.
QStringList families(platform::Platform p = platform::host());

// A font of the family at `size` pixels, normal or bold.
QFont font(int size = 12, bool bold = false);

// What Qt keeps for the whole program once the first text is measured: its
// list of the system's fonts and, for the family in each script the window
// writes in, the families it falls back to. Thread-safe (Qt's font classes
// are); made ahead on a thread while Qt starts.
void warm_up();

// The sizes the window's texts share.
struct Fonts {
    QFont body = font(13), small = font(11), title = font(26, true), button = font(12), button_bold = font(12, true),
          card = font(17, true), badge = font(10);
};

}  // namespace ui_fonts
