#pragma once
// What the window's parts share of its look besides the colours
// (palette.h): the one style sheet, the sizes several parts keep to and the
// texts more than one page shows.

#include <QString>

#include "ui/palette.h"

namespace app {

inline constexpr int SIDEBAR_WIDTH = 230;
inline constexpr int MAX_CONTENT_WIDTH = 1240;
// The share of the progress line a wait without a percentage fills.
inline constexpr double PROGRESS_WAITING_SLIVER = 0.14;

inline constexpr const char* STORE_UNAVAILABLE_BADGE = "Apple ID: модуль App Store недоступен";
// A build without an App Store tool (none pinned for this platform, or none shipped).
inline constexpr const char* STORE_NO_TOOL_TEXT = "Загрузка из App Store недоступна: в этой сборке нет ipatool.";

// The one style sheet of the window, built from the palette.
QString style_sheet();

}  // namespace app
