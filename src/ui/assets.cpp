// The program's artwork: where it is, how it is read, and the pictures the
// window makes of it, sharp at the screen's pixel ratio.
#include "ui/assets.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>

#include <algorithm>

#include "core/error_log.h"
#include "core/paths.h"
#include "core/text_paths.h"

namespace app {
namespace {

QString asset(const char* name) { return text_paths::to_qstring(paths::resource_path({"assets", name})); }

// Our artwork is PNG, which Qt decodes itself. Naming the format keeps the
// reader from loading every image plug-in to ask each whether it knows the
// file first, a few milliseconds and a few hundred KiB on the first frame.
QImage read_png(const QString& path) {
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

}  // namespace

void _apply_window_icon(QMainWindow* window, platform::Platform p) {
    // A macOS bundle carries its own icon, which the Dock shows; a picture set here would cover it.
    if (p == platform::Platform::MacOS) return;
    const QImage image = read_png(asset("Tarvisk.png"));
    if (!image.isNull()) {
        QIcon icon(QPixmap::fromImage(image.scaled(WINDOW_ICON_SIZE_PX, WINDOW_ICON_SIZE_PX, Qt::IgnoreAspectRatio,
                                                   Qt::SmoothTransformation)));
        window->setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    }
    if (p == platform::Platform::Windows) {
        QIcon ico(asset("Tarvisk.ico"));
        if (!ico.isNull()) window->setWindowIcon(ico);
    }
}

QSize lockup_size(QSize image, int width, int height) {
    const double ratio = std::min(double(width) / image.width(), double(height) / image.height());
    return {std::max(1, int(image.width() * ratio)), std::max(1, int(image.height() * ratio))};
}

// An image of assets/, or a null one; a missing file is logged, since it
// means a broken installation (the window then falls back to drawn shapes).
static QImage asset_image(const char* name) {
    const QString path = asset(name);
    const QImage image = read_png(path);
    if (image.isNull()) error_log::error("Не найден файл оформления: " + path.toStdString());
    return image;
}

qreal screen_pixel_ratio() { return std::max<qreal>(1.0, qApp ? qApp->devicePixelRatio() : 1.0); }

namespace {

// On a high-DPI screen a picture keeps its logical size and takes the
// artwork's larger pixels, rather than being enlarged from small ones; the
// image carries its ratio, and a pixmap made from it keeps it.
QImage sharp_image(const QImage& image, QSize logical, qreal ratio) {
    QImage sharp = image.scaled(logical * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    sharp.setDevicePixelRatio(ratio);
    return sharp;
}

}  // namespace

QPixmap sharp_pixmap(const QImage& image, QSize logical) {
    return QPixmap::fromImage(sharp_image(image, logical, screen_pixel_ratio()));
}

QImage _brand_lockup_image(int width, int height, qreal ratio, platform::Platform p) {
    if (p == platform::Platform::MacOS) return {};
    const QImage image = asset_image("Tarvisk-lockup.png");
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return {};
    return sharp_image(image, lockup_size(image.size(), width, height), ratio);
}

std::optional<QPixmap> _brand_lockup_pixmap(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    return QPixmap::fromImage(image);
}

std::optional<QPixmap> _load_brand_lockup(int width, int height, platform::Platform p) {
    return _brand_lockup_pixmap(_brand_lockup_image(width, height, screen_pixel_ratio(), p));
}

std::optional<QPixmap> _load_icloud_icon(int size, platform::Platform p) {
    if (p == platform::Platform::MacOS) return std::nullopt;
    const QImage image = asset_image("icloud.png");
    if (image.isNull()) return std::nullopt;
    return sharp_pixmap(image, QSize(size, size));
}

}  // namespace app
