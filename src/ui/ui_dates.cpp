#include "ui/ui_dates.h"

#include <array>

namespace ui_dates {
namespace {

// The genitive short forms, as after a day's number ("7 мая", not "7 май").
constexpr std::array<const char*, 12> MONTHS{"янв.", "февр.", "мар.", "апр.", "мая",  "июн.",
                                             "июл.", "авг.",  "сент.", "окт.", "нояб.", "дек."};

}  // namespace

QString short_date(QDate date) {
    if (!date.isValid()) return {};
    return QString("%1 %2 %3")
        .arg(date.day())
        .arg(QString::fromUtf8(MONTHS[static_cast<std::size_t>(date.month() - 1)]))
        .arg(date.year());
}

QString short_date(const QString& iso) {
    const QDate date = QDate::fromString(iso.left(10), Qt::ISODate);
    return date.isValid() ? short_date(date) : iso;
}

}  // namespace ui_dates
