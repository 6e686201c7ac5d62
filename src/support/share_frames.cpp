// Whether a screen capture shows anything, and the frame made of one.
#include "support/share_frames.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace support_chat {
namespace {

constexpr int FRAME_JPEG_QUALITY = 70;

// Whether a grid of samples over the picture holds only a few colours.
bool few_colours(const QImage& picture) {
    constexpr int GRID = 64, FEW = 48;
    QSet<QRgb> seen;
    for (int gy = 0; gy < GRID; ++gy) {
        const int y = picture.height() * gy / GRID;
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int gx = 0; gx < GRID; ++gx) {
            seen.insert(line[picture.width() * gx / GRID]);
            if (seen.size() > FEW) return false;
        }
    }
    return true;
}

}  // namespace

bool is_empty_capture(const QImage& capture) {
    if (capture.isNull()) return true;
    const QImage picture = capture.depth() == 32 ? capture : capture.convertToFormat(QImage::Format_RGB32);
    // Where a format has no alpha its byte may hold anything.
    const QRgb significant = picture.hasAlphaChannel() ? 0xFFFFFFFFu : 0x00FFFFFFu;
    const QRgb first = reinterpret_cast<const QRgb*>(picture.constScanLine(0))[0] & significant;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            if ((line[x] & significant) != first) return false;
    }
    return true;
}

namespace {

// The digest of a picture but for `left_out` (in the picture's pixels).
QByteArray digest_without(const QImage& picture, const QRect& left_out) {
    QCryptographicHash digest(QCryptographicHash::Sha256);
    const QRect skip = left_out.intersected(picture.rect());
    const auto row_bytes = static_cast<qsizetype>(picture.width()) * 4;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const char*>(picture.constScanLine(y));
        if (skip.isEmpty() || y < skip.top() || y > skip.bottom()) {
            digest.addData(QByteArrayView(line, row_bytes));
            continue;
        }
        digest.addData(QByteArrayView(line, qsizetype(skip.left()) * 4));
        digest.addData(QByteArrayView(line + qsizetype(skip.right() + 1) * 4, qsizetype(picture.width() - skip.right() - 1) * 4));
    }
    return digest.result();
}

}  // namespace

std::optional<PreparedFrame> prepare_frame(const QImage& screen, const QRect& left_out) {
    if (screen.isNull()) return std::nullopt;
    const QImage scaled = std::max(screen.width(), screen.height()) > MAX_FRAME_SIDE
                              ? screen.scaled(MAX_FRAME_SIDE, MAX_FRAME_SIDE, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              : screen;
    const QImage picture = scaled.convertToFormat(QImage::Format_RGB32);
    PreparedFrame frame;
    QRect skipped;
    if (!left_out.isEmpty()) {
        // Smooth scaling blends a pixel or two of the bar into its neighbours.
        constexpr int BLEED = 2;
        const double sx = double(picture.width()) / screen.width(), sy = double(picture.height()) / screen.height();
        skipped = QRect(QPoint(int(std::floor(left_out.left() * sx)) - BLEED, int(std::floor(left_out.top() * sy)) - BLEED),
                        QPoint(int(std::ceil((left_out.right() + 1) * sx)) + BLEED, int(std::ceil((left_out.bottom() + 1) * sy)) + BLEED));
    }
    frame.digest = digest_without(picture, skipped);
    auto encoded = [&picture](const char* format, int quality) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, format, quality)) return QByteArray();
        return bytes;
    };
    // A photo-like screen is far smaller as JPEG, and slow to encode as PNG;
    // a flat one (few colours: a dialog, a terminal) is often smaller and
    // always sharper as PNG. A sample of the picture tells which it is.
    const QByteArray jpeg = encoded("JPG", FRAME_JPEG_QUALITY);
    const QByteArray png = few_colours(picture) ? encoded("PNG", -1) : QByteArray();
    if (jpeg.isEmpty() && png.isEmpty()) return std::nullopt;
    const bool as_png = !png.isEmpty() && (jpeg.isEmpty() || png.size() <= jpeg.size());
    frame.bytes = (as_png ? png : jpeg).toStdString();
    frame.content_type = as_png ? "image/png" : "image/jpeg";
    return frame;
}

}  // namespace support_chat
