#pragma once
// Easing and colour mixing for the window's animations: pure functions.

#include <QString>

#include <stdexcept>

namespace ui_motion {

// A colour text that is not "#RRGGBB".
class ColorError : public std::invalid_argument {
public:
    ColorError() : std::invalid_argument("Ожидались цвета в формате #RRGGBB") {}
};

double clamp01(double value);
// 1 − (1 − v)³: fast start, soft stop.
double ease_out_cubic(double value);
// (sin(phase) + 1) / 2: a calm breathing between 0 and 1.
double pulse_amount(double phase);
// Each channel start + (end − start) × amount, halves rounded to even;
// upper-case "#RRGGBB". Throws ColorError on a malformed colour.
QString blend_hex(const QString& start, const QString& end, double amount);
// Nearest whole number, halves to the even neighbour.
long round_half_even(double value);

}  // namespace ui_motion
