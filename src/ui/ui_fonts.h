#pragma once
// The one place that decides the program's font family.

#include <QFont>
#include <QString>

#include "platform.h"

namespace ui_fonts {

inline constexpr const char* _MAC_FAMILY = ".AppleSystemUIFont";
inline constexpr const char* _WIN_FAMILY = "Segoe UI";

QString family(platform::Platform p = platform::host());

// A font of the family at `size` pixels, normal or bold.
QFont font(int size = 12, bool bold = false);

}  // namespace ui_fonts
