#include "core/clean_text.h"

#include <string>

namespace clean_text {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

bool is_invisible(char32_t c) {
    // Unassigned tag characters included: the whole block only ever hides text.
    if (c >= 0xE0000 && c <= 0xE007F) return true;
    return QChar::category(c) == QChar::Other_Format;
}

QString line(const QString& text, int limit) {
    std::u32string kept;
    for (char32_t c : text.toStdU32String()) {
        if (is_invisible(c)) continue;
        if (!is_control(c)) kept.push_back(c);
        else if (kept.empty() || kept.back() != U' ') kept.push_back(U' ');
    }
    auto code_points = QString::fromStdU32String(kept).trimmed().toStdU32String();
    if (limit >= 0 && code_points.size() > static_cast<std::size_t>(limit)) code_points.resize(static_cast<std::size_t>(limit));
    return QString::fromStdU32String(code_points);
}

}  // namespace clean_text
