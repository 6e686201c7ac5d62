#pragma once
// Dates as people write them in Russian: "7 окт. 2024". The month names
// are those of the Russian CLDR locale (what Qt and ICU print for
// "d MMM yyyy"), kept here so every computer shows the same text whatever
// its own locale data.

#include <QDate>
#include <QString>

namespace ui_dates {

// "7 окт. 2024"; an invalid date gives an empty text.
QString short_date(QDate date);
// The date that begins an ISO 8601 text ("2024-10-07", "2024-10-07T12:00:00Z")
// as short_date writes it; a text that does not begin with one comes back as it was.
QString short_date(const QString& iso);

}  // namespace ui_dates
