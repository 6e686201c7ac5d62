#pragma once
// How far a transfer has come, as a person reads it: the bytes done and in
// all, a speed that does not jump, and the time left at that speed
// ("12,3 из 80,0 МБ · 4,1 МБ/с · ещё 1 мин 20 с").
//
// The speed is an exponential moving average of the rate between reports,
// each report weighed by the time it covers (1 − e^(−Δt / 3 s)), so a burst
// or a pause of a second moves it by a quarter, and what went on more than
// ten seconds ago has all but faded. Reports closer than 0.2 s together are
// folded into the next one. The speed is shown from one second on, the
// time left rounded (to 5 s under a minute, 10 s under ten minutes, whole
// minutes above), so neither flickers from one report to the next.

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace workflow {

// What is known of a transfer at its last report.
struct TransferReading {
    std::uint64_t done = 0;
    // Its size, while known and not yet passed (a listed size is a guide only).
    std::optional<std::uint64_t> total;
    // Bytes a second, smoothed; from the first second on.
    std::optional<double> per_second;
    // At that speed, to the size.
    std::optional<double> seconds_left;
    // 0 to 100 of the size, when it is known.
    std::optional<double> percent() const;
};

class TransferMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double SMOOTHING_SECONDS = 3.0;

    // A transfer begins at `now`; `total`: its size when known.
    void start(Clock::time_point now, std::optional<std::uint64_t> total = std::nullopt);
    // The size learnt once it has begun.
    void set_total(std::optional<std::uint64_t> total);
    // Done so far at `now`: never fewer than before (a smaller count is taken as the same).
    void report(std::uint64_t done, Clock::time_point now);
    const TransferReading& reading() const { return reading_; }

private:
    void derive();

    Clock::time_point started_{};
    Clock::time_point anchor_at_{};      // the last report the speed has taken in
    std::uint64_t anchor_done_ = 0;
    std::optional<double> smoothed_;     // bytes a second
    std::optional<std::uint64_t> total_;
    double elapsed_ = 0;                 // seconds since the start, at the last report
    TransferReading reading_;
};

// "12,3 МБ": megabytes (of 2^20 bytes) with one decimal, as Russian writes
// numbers; under a tenth of one, "85 КБ".
QString size_text(std::uint64_t bytes);
// "4,1 МБ/с".
QString speed_text(double bytes_per_second);
// "ещё 45 с", "ещё 1 мин 20 с", "ещё 12 мин", "ещё 1 ч 5 мин".
QString time_left_text(double seconds);
// "12,3 из 80,0 МБ · 4,1 МБ/с · ещё 1 мин 20 с"; what is not known yet is left out ("12,3 МБ").
QString transfer_text(const TransferReading& reading);
// An install, whose phone reports percentages, not bytes: "пакет 26,0 МБ ·
// ещё 15 с", the time left from the percentages' own smoothed pace
// (`percent`: a meter of percentages to 100).
QString install_transfer_text(const TransferReading& percent, std::optional<std::uint64_t> package_bytes);

}  // namespace workflow
