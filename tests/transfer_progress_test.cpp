// How a transfer reads: the smoothed speed and the time left from reports
// at chosen moments (no clock runs), and the words for sizes, speeds and times.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "features/transfer_progress.h"

namespace {

using workflow::TransferMeter;
using namespace std::chrono_literals;

constexpr std::uint64_t MIB = 1048576;

struct Report {
    std::chrono::milliseconds at;
    std::uint64_t done;
};

TransferMeter fed(std::optional<std::uint64_t> total, const std::vector<Report>& reports) {
    const auto start = TransferMeter::Clock::time_point{} + 1h;
    TransferMeter meter;
    meter.start(start, total);
    for (const auto& r : reports) meter.report(r.done, start + r.at);
    return meter;
}

// Four reports a second at a steady pace, then whatever the case adds.
std::vector<Report> steady(double mib_per_second, std::chrono::milliseconds until) {
    std::vector<Report> out;
    for (auto at = 250ms; at <= until; at += 250ms)
        out.push_back({at, static_cast<std::uint64_t>(mib_per_second * MIB * double(at.count()) / 1000.0)});
    return out;
}

struct TextCase {
    const char* label;
    std::optional<std::uint64_t> total;
    std::vector<Report> reports;
    const char* text;
};

class TransferText : public ::testing::TestWithParam<TextCase> {};

TEST_P(TransferText, SaysWhatIsKnown) {
    const auto& c = GetParam();
    EXPECT_EQ(workflow::transfer_text(fed(c.total, c.reports).reading()), QString::fromUtf8(c.text));
}

std::vector<Report> with(std::vector<Report> reports, std::initializer_list<Report> more) {
    reports.insert(reports.end(), more);
    return reports;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferText,
    ::testing::Values(
        TextCase{"nothing_yet", 80 * MIB, {}, "0,0 из 80,0 МБ"},
        // No speed before a second has passed: the first reports are a guess.
        TextCase{"under_a_second", 80 * MIB, {{250ms, MIB / 2}, {750ms, MIB}}, "1,0 из 80,0 МБ"},
        TextCase{"steady_with_size", 80 * MIB, steady(4.0, 5000ms), "20,0 из 80,0 МБ · 4,0 МБ/с · ещё 15 с"},
        TextCase{"no_size", std::nullopt, steady(4.0, 5000ms), "20,0 МБ · 4,0 МБ/с"},
        // A listed size is a guide: once passed, bytes and speed alone.
        TextCase{"size_passed", 10 * MIB, steady(4.0, 5000ms), "20,0 МБ · 4,0 МБ/с"},
        TextCase{"minutes_left", 500 * MIB, steady(4.0, 5000ms), "20,0 из 500,0 МБ · 4,0 МБ/с · ещё 2 мин"},
        TextCase{"slow", 10 * MIB, steady(0.05, 4000ms), "0,2 из 10,0 МБ · 51 КБ/с · ещё 3 мин 20 с"},
        // A stall: the same count again each second, and the speed fades.
        TextCase{"stalled", 80 * MIB,
                 with(steady(4.0, 5000ms), {{6000ms, 20 * MIB}, {7000ms, 20 * MIB}, {8000ms, 20 * MIB}}),
                 "20,0 из 80,0 МБ · 1,5 МБ/с · ещё 45 с"},
        TextCase{"done", 8 * MIB, steady(4.0, 2000ms), "8,0 из 8,0 МБ · 4,0 МБ/с"}),
    [](const auto& info) { return std::string(info.param.label); });

// A burst does not make the time left jump: one report of a quarter second
// that brings four times the pace moves the speed by well under half.
TEST(TransferMeter, ABurstMovesTheSpeedALittleAndItSettlesBack) {
    auto reports = steady(2.0, 6000ms);
    const double before = *fed(100 * MIB, reports).reading().per_second;
    reports.push_back({6250ms, 12 * MIB + 2 * MIB});  // 2 MiB in 0.25 s: 8 MiB/s for a moment
    const double burst = *fed(100 * MIB, reports).reading().per_second;
    EXPECT_NEAR(before, 2.0 * MIB, 0.01 * MIB);
    EXPECT_GT(burst, before);
    EXPECT_LT(burst, 1.5 * before);
    // Ten seconds at the old pace later the burst has all but faded.
    for (auto at = 6500ms; at <= 16250ms; at += 250ms)
        reports.push_back({at, 14 * MIB + static_cast<std::uint64_t>(2.0 * MIB * double((at - 6250ms).count()) / 1000.0)});
    EXPECT_NEAR(*fed(100 * MIB, reports).reading().per_second, 2.0 * MIB, 0.05 * MIB);
}

TEST(TransferMeter, ReportsTooCloseTogetherAreFoldedAndCountsNeverGoBack) {
    // Two reports 10 ms apart are not a rate of their own: the second
    // report's bytes count from the one before the first.
    const auto meter = fed(10 * MIB, {{1000ms, MIB}, {1010ms, 2 * MIB}, {1500ms, MIB / 2}});
    EXPECT_EQ(meter.reading().done, 2 * MIB);
    // 1 MiB/s over the first second, then 2 MiB/s for half a second, weighed 1 − e^(−0.5/3).
    EXPECT_NEAR(*meter.reading().per_second, 1.0 * MIB + (2.0 * MIB - 1.0 * MIB) * (1 - std::exp(-0.5 / 3.0)), 1.0);
    EXPECT_DOUBLE_EQ(*meter.reading().percent(), 20.0);
}

struct TimeCase {
    double seconds;
    const char* text;
};

class TimeLeft : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeLeft, IsRoundedAsPeopleSayIt) {
    EXPECT_EQ(workflow::time_left_text(GetParam().seconds), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeLeft,
                         ::testing::Values(TimeCase{0.4, "ещё 5 с"}, TimeCase{12, "ещё 15 с"}, TimeCase{45, "ещё 45 с"},
                                           TimeCase{59.5, "ещё 1 мин"}, TimeCase{80, "ещё 1 мин 20 с"},
                                           TimeCase{84, "ещё 1 мин 20 с"}, TimeCase{599, "ещё 10 мин"},
                                           TimeCase{725, "ещё 12 мин"}, TimeCase{3590, "ещё 1 ч"},
                                           TimeCase{3900, "ещё 1 ч 5 мин"}, TimeCase{90000, "ещё больше суток"}));

TEST(TransferWords, SizesSpeedsAndAnInstall) {
    EXPECT_EQ(workflow::size_text(26 * MIB + MIB / 10), "26,1 МБ");
    EXPECT_EQ(workflow::size_text(12 * 1024), "12 КБ");
    EXPECT_EQ(workflow::size_text(1500 * MIB), QString::fromUtf8("1\u00a0500,0 МБ"));
    EXPECT_EQ(workflow::speed_text(4.1 * MIB), "4,1 МБ/с");
    EXPECT_EQ(workflow::speed_text(0), "0 КБ/с");
    // An install's percentages: the package's size, and the time left at their pace.
    const auto percents = fed(100, {{1000ms, 2}, {2000ms, 4}, {3000ms, 6}});  // 2 % a second, 94 % to go
    EXPECT_EQ(workflow::install_transfer_text(percents.reading(), 26 * MIB), "пакет 26,0 МБ · ещё 50 с");
    EXPECT_EQ(workflow::install_transfer_text(fed(100, {}).reading(), std::nullopt), "");
}

}  // namespace
