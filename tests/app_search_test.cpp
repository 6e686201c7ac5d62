#include "features/app_search.h"

#include <gtest/gtest.h>

namespace {

using app_search::AppRow;

std::vector<AppRow> sample() {
    return {{"Weather", "com.example.weather", "2.0"},
            {"Straße Maps", "de.example.maps", "1.0.3"},
            {"Notes", "com.example.notes", "15.4b"},
            {"Погода", "ru.example.pogoda", ""}};
}

std::vector<QString> names(const std::vector<AppRow>& rows) {
    std::vector<QString> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
}

struct FilterCase {
    const char* query;
    std::vector<QString> expected;
};

class FilterRows : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterRows, MatchesEveryTermCaseFolded) {
    const auto& c = GetParam();
    EXPECT_EQ(names(app_search::filter_rows(sample(), QString::fromUtf8(c.query))), c.expected);
    // The cached form gives the same answer.
    app_search::FoldedRows folded(sample());
    std::vector<QString> cached;
    for (auto i : folded.matching(QString::fromUtf8(c.query))) cached.push_back(sample()[i].name);
    EXPECT_EQ(cached, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, FilterRows,
    ::testing::Values(FilterCase{"", {"Weather", "Straße Maps", "Notes", "Погода"}},
                      FilterCase{"   \t ", {"Weather", "Straße Maps", "Notes", "Погода"}},
                      FilterCase{"WEA ther", {"Weather"}}, FilterCase{"STRASSE", {"Straße Maps"}},
                      FilterCase{"com.example.notes", {"Notes"}}, FilterCase{"15.4B", {"Notes"}},
                      FilterCase{"ПОГОДА", {"Погода"}}, FilterCase{"maps weather", {}},
                      FilterCase{"2.0 com.example.weather", {"Weather"}},
                      FilterCase{"WEA\u00A0ther", {"Weather"}}, FilterCase{"wea\u3000ther", {"Weather"}},
                      FilterCase{"\u2003", {"Weather", "Straße Maps", "Notes", "Погода"}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(NormaliseRows, DropsShortRowsCutsLongOnesAndEmptiesAbsentValues) {
    const std::vector<app_search::RawRow> raw{
        {QString("A"), QString("a.b")},
        {QString("B"), QString("b.c"), std::nullopt, QString("extra")},
        {QString("C"), QString(""), QString("1.0")},
    };
    const auto rows = app_search::normalise_rows(raw);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (AppRow{"B", "b.c", ""}));
    EXPECT_EQ(rows[1], (AppRow{"C", "", "1.0"}));
}

}  // namespace
