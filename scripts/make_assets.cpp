// Draws the program's artwork into assets/: the brand tile, its .ico, the
// sidebar lock-up and the cloud icon. Run by scripts/make-assets.
// With --icons DIR it draws the tile at each size of the desktop's hicolor
// icon theme instead (DIR/SIZExSIZE/apps/tarvisk.png), for the package.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

const QColor ACCENT("#1B9E48");
const QColor ACCENT_HOVER("#15833B");
const QColor TEXT("#14231B");

QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The rounded green tile with a white "T" built from two bars, so it looks
// the same whatever fonts a machine has.
void paint_tile(QPainter& p, QRectF box) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = box.width();
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, ACCENT);
    fill.setColorAt(1, ACCENT_HOVER);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, s * 0.22, s * 0.22);
    p.setBrush(Qt::white);
    const qreal bar_h = s * 0.15, bar_w = s * 0.58, stem_w = s * 0.16;
    const qreal top = box.top() + s * 0.24;
    p.drawRoundedRect(QRectF(box.center().x() - bar_w / 2, top, bar_w, bar_h), bar_h * 0.3, bar_h * 0.3);
    p.drawRoundedRect(QRectF(box.center().x() - stem_w / 2, top, stem_w, s * 0.54), stem_w * 0.3, stem_w * 0.3);
}

QImage tile(int size) {
    auto image = canvas(size, size);
    QPainter p(&image);
    paint_tile(p, QRectF(0, 0, size, size));
    return image;
}

QImage lockup() {
    auto image = canvas(300, 100);
    QPainter p(&image);
    paint_tile(p, QRectF(6, 10, 80, 80));
    QFont font("DejaVu Sans");
    font.setPixelSize(46);
    font.setBold(true);
    p.setFont(font);
    p.setPen(TEXT);
    p.drawText(QRectF(100, 0, 200, 100), Qt::AlignVCenter | Qt::AlignLeft, "Tarvisk");
    return image;
}

QImage cloud() {
    auto image = canvas(96, 96);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addEllipse(QPointF(36, 52), 20, 20);
    path.addEllipse(QPointF(56, 42), 24, 24);
    path.addEllipse(QPointF(72, 58), 15, 15);
    path.addRoundedRect(QRectF(16, 52, 72, 21), 10, 10);
    p.fillPath(path.simplified(), ACCENT);
    return image;
}

QByteArray png_bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An .ico holding PNG-compressed images, the form every current Windows reads.
QByteArray ico(const QList<int>& sizes) {
    QByteArray out;
    auto put16 = [&](int v) { out.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto put32 = [&](quint32 v) { put16(int(v & 0xFFFF)); put16(int(v >> 16)); };
    QList<QByteArray> images;
    for (int s : sizes) images.append(png_bytes(tile(s)));
    put16(0);
    put16(1);
    put16(int(sizes.size()));
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (int i = 0; i < sizes.size(); ++i) {
        out.append(char(sizes[i] >= 256 ? 0 : sizes[i])).append(char(sizes[i] >= 256 ? 0 : sizes[i]));
        out.append(char(0)).append(char(0));
        put16(1);
        put16(32);
        put32(quint32(images[i].size()));
        put32(offset);
        offset += quint32(images[i].size());
    }
    for (const auto& image : images) out.append(image);
    return out;
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc == 3 && QString(argv[1]) == "--icons") {
        // Each size drawn afresh, so small icons stay crisp rather than shrunk.
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
            const QString folder = QString("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
            if (!QDir().mkpath(folder) || !write(folder + "/tarvisk.png", png_bytes(tile(size)))) return 1;
        }
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_assets ASSETS_DIR | --icons DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    bool ok = write(dir + "/Tarvisk.png", png_bytes(tile(256))) &&
              write(dir + "/Tarvisk.ico", ico({16, 32, 48, 256})) &&
              write(dir + "/Tarvisk-lockup.png", png_bytes(lockup())) &&
              write(dir + "/icloud.png", png_bytes(cloud()));
    return ok ? 0 : 1;
}
