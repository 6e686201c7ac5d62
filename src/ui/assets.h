#pragma once
// The program's artwork (assets/): the window's icon, the brand lock-up and
// the iCloud picture, read and scaled sharp for the screen.

#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QSize>

#include <optional>

#include "core/platform.h"

namespace app {

inline constexpr int WINDOW_ICON_SIZE_PX = 256;
// The box the sidebar's brand lockup is fitted into, in logical pixels.
inline constexpr int BRAND_LOCKUP_WIDTH = 150, BRAND_LOCKUP_HEIGHT = 34;

// Sets the scaled brand icon on the window and every later window, then the
// .ico file where the system uses it; each step ignores its own failure.
void _apply_window_icon(QMainWindow* window, platform::Platform p = platform::host());

// Device pixels per logical pixel on the screen the window opens on (at least 1).
qreal screen_pixel_ratio();
// The brand images; nothing on macOS or on any failure.
std::optional<QPixmap> _load_brand_lockup(int width, int height, platform::Platform p = platform::host());
// The same lockup in two steps: decoded and scaled for `ratio` (an image, so
// any thread may make it; null on macOS or any failure), then made a picture
// on the window's thread.
QImage _brand_lockup_image(int width, int height, qreal ratio, platform::Platform p = platform::host());
std::optional<QPixmap> _brand_lockup_pixmap(const QImage& image);
std::optional<QPixmap> _load_icloud_icon(int size, platform::Platform p = platform::host());
// A picture of `logical` size from larger artwork, sharp at the screen's pixel ratio.
QPixmap sharp_pixmap(const QImage& image, QSize logical);
// The lock-up's size for a box: scaled by the smaller ratio, at least 1 px a side.
QSize lockup_size(QSize image, int width, int height);

}  // namespace app
