// Dates as the window writes them: the day, the month as Russians shorten
// it after a day's number, the year; the same on every computer.
#include <gtest/gtest.h>

#include "ui/ui_dates.h"

namespace {

TEST(ShortDate, EveryMonthAsRussiansWriteIt) {
    const char* expected[] = {"7 янв. 2024", "7 февр. 2024", "7 мар. 2024", "7 апр. 2024", "7 мая 2024",  "7 июн. 2024",
                              "7 июл. 2024", "7 авг. 2024",  "7 сент. 2024", "7 окт. 2024", "7 нояб. 2024", "7 дек. 2024"};
    for (int month = 1; month <= 12; ++month)
        EXPECT_EQ(ui_dates::short_date(QDate(2024, month, 7)), QString::fromUtf8(expected[month - 1])) << month;
}

TEST(ShortDate, TheDateAtTheStartOfAnIsoText) {
    const std::pair<const char*, const char*> cases[] = {
        {"2024-10-07", "7 окт. 2024"},
        {"2016-12-01T08:00:00Z", "1 дек. 2016"},  // as the App Store gives a release date
        {"2024-02-30", "2024-02-30"},             // no such day: left as it came
        {"скоро", "скоро"},
        {"", ""},
    };
    for (const auto& [iso, shown] : cases) EXPECT_EQ(ui_dates::short_date(QString::fromUtf8(iso)), QString::fromUtf8(shown)) << iso;
}

}  // namespace
