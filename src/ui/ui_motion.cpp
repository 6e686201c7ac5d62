#include "ui/ui_motion.h"

#include <array>
#include <cmath>

namespace ui_motion {
namespace {

std::array<int, 3> channels(const QString& color) {
    if (color.size() != 7 || color[0] != '#') throw ColorError();
    std::array<int, 3> out{};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const QString pair = color.mid(1 + 2 * i, 2);
        for (QChar c : pair)
            if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 0x7F) throw ColorError();
        out[static_cast<std::size_t>(i)] = pair.toInt(&ok, 16);
        if (!ok) throw ColorError();
    }
    return out;
}

}  // namespace

double clamp01(double value) {
    if (std::isnan(value)) return 0.0;
    return value < 0.0 ? 0.0 : (value > 1.0 ? 1.0 : value);
}

double ease_out_cubic(double value) {
    const double rest = 1.0 - clamp01(value);
    return 1.0 - rest * rest * rest;
}

double pulse_amount(double phase) { return (std::sin(phase) + 1.0) / 2.0; }

long round_half_even(double value) { return std::lrint(std::nearbyint(value)); }

QString blend_hex(const QString& start, const QString& end, double amount) {
    const auto from = channels(start), to = channels(end);
    const double t = clamp01(amount);
    QString out = "#";
    for (std::size_t i = 0; i < 3; ++i) {
        const long channel = round_half_even(from[i] + (to[i] - from[i]) * t);
        out += QString("%1").arg(channel, 2, 16, QChar('0')).toUpper();
    }
    return out;
}

}  // namespace ui_motion
