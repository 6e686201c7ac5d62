#include "features/transfer_progress.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace workflow {
namespace {

constexpr double MEBIBYTE = 1048576.0;
// Reports closer together than this tell more of the watcher's timing than of the network.
constexpr double SHORTEST_STEP_SECONDS = 0.2;
// The speed is a guess before this, and so is the time left from it.
constexpr double FIRST_SPEED_SECONDS = 1.0;
constexpr double DAY_SECONDS = 24.0 * 3600.0;

const QLocale& russian() {
    static const QLocale locale(QLocale::Russian);
    return locale;
}

QString one_decimal(double value) { return russian().toString(value, 'f', 1); }

}  // namespace

std::optional<double> TransferReading::percent() const {
    if (!total || *total == 0) return std::nullopt;
    return std::clamp(100.0 * double(done) / double(*total), 0.0, 100.0);
}

void TransferMeter::start(Clock::time_point now, std::optional<std::uint64_t> total) {
    started_ = anchor_at_ = now;
    anchor_done_ = 0;
    smoothed_.reset();
    total_ = total;
    elapsed_ = 0;
    reading_ = TransferReading{};
    derive();
}

void TransferMeter::set_total(std::optional<std::uint64_t> total) {
    total_ = total;
    derive();
}

void TransferMeter::report(std::uint64_t done, Clock::time_point now) {
    done = std::max(done, reading_.done);
    reading_.done = done;
    elapsed_ = std::max(elapsed_, std::chrono::duration<double>(now - started_).count());
    const double step = std::chrono::duration<double>(now - anchor_at_).count();
    if (step >= SHORTEST_STEP_SECONDS) {
        const double rate = double(done - anchor_done_) / step;
        const double weight = 1.0 - std::exp(-step / SMOOTHING_SECONDS);
        smoothed_ = smoothed_ ? *smoothed_ + weight * (rate - *smoothed_) : rate;
        anchor_at_ = now;
        anchor_done_ = done;
    }
    derive();
}

void TransferMeter::derive() {
    reading_.total = total_ && reading_.done <= *total_ ? total_ : std::nullopt;
    reading_.per_second = smoothed_ && elapsed_ >= FIRST_SPEED_SECONDS ? smoothed_ : std::nullopt;
    reading_.seconds_left.reset();
    if (reading_.total && reading_.per_second && *reading_.per_second > 0)
        reading_.seconds_left = double(*reading_.total - reading_.done) / *reading_.per_second;
}

QString size_text(std::uint64_t bytes) {
    if (double(bytes) / MEBIBYTE < 0.1) return QString("%1 КБ").arg(std::lround(double(bytes) / 1024.0));
    return one_decimal(double(bytes) / MEBIBYTE) + " МБ";
}

QString speed_text(double bytes_per_second) {
    const double mib = std::max(bytes_per_second, 0.0) / MEBIBYTE;
    // Below a tenth of a megabyte a second, tenths say nothing: kilobytes do.
    if (mib < 0.1) return QString("%1 КБ/с").arg(std::lround(std::max(bytes_per_second, 0.0) / 1024.0));
    return one_decimal(mib) + " МБ/с";
}

QString time_left_text(double seconds) {
    if (!std::isfinite(seconds) || seconds >= DAY_SECONDS) return "ещё больше суток";
    seconds = std::max(seconds, 0.0);
    long long whole;
    if (seconds < 60) whole = 5 * static_cast<long long>(std::ceil(seconds / 5.0));
    else if (seconds < 600) whole = 10 * std::llround(seconds / 10.0);
    else whole = 60 * std::llround(seconds / 60.0);
    whole = std::max(whole, 5LL);
    const long long hours = whole / 3600, minutes = whole % 3600 / 60, rest = whole % 60;
    if (hours > 0) return minutes ? QString("ещё %1 ч %2 мин").arg(hours).arg(minutes) : QString("ещё %1 ч").arg(hours);
    if (minutes > 0) return rest ? QString("ещё %1 мин %2 с").arg(minutes).arg(rest) : QString("ещё %1 мин").arg(minutes);
    return QString("ещё %1 с").arg(rest);
}

QString transfer_text(const TransferReading& reading) {
    QString text = reading.total ? QString("%1 из %2 МБ").arg(one_decimal(double(reading.done) / MEBIBYTE),
                                                              one_decimal(double(*reading.total) / MEBIBYTE))
                                 : size_text(reading.done);
    if (reading.per_second) text += " · " + speed_text(*reading.per_second);
    if (reading.seconds_left && *reading.seconds_left > 0) text += " · " + time_left_text(*reading.seconds_left);
    return text;
}

QString install_transfer_text(const TransferReading& percent, std::optional<std::uint64_t> package_bytes) {
    QStringList parts;
    if (package_bytes) parts << "пакет " + size_text(*package_bytes);
    if (percent.seconds_left && *percent.seconds_left > 0) parts << time_left_text(*percent.seconds_left);
    return parts.join(" · ");
}

}  // namespace workflow
