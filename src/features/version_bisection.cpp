#include "features/version_bisection.h"

#include <bit>

namespace workflow {

std::pair<std::ptrdiff_t, std::ptrdiff_t> VersionBisection::range() const {
    const auto n = static_cast<std::ptrdiff_t>(fits_.size());
    std::ptrdiff_t lo = -1;
    for (std::ptrdiff_t i = n - 1; i >= 0; --i)
        if (fits_[static_cast<std::size_t>(i)] == Fit::Fits) {
            lo = i;
            break;
        }
    std::ptrdiff_t hi = n;
    for (std::ptrdiff_t i = lo + 1; i < n; ++i)
        if (fits_[static_cast<std::size_t>(i)] == Fit::TooNew) {
            hi = i;
            break;
        }
    return {lo, hi};
}

std::optional<std::size_t> VersionBisection::next() const {
    const auto [lo, hi] = range();
    if (hi - lo <= 1) return std::nullopt;
    const std::ptrdiff_t mid = lo + (hi - lo) / 2;
    // The middle, or the nearest version not yet looked at on either side of it.
    for (std::ptrdiff_t d = 0; mid - d > lo || mid + d < hi; ++d) {
        for (const std::ptrdiff_t i : {mid + d, mid - d})
            if (i > lo && i < hi && fits_[static_cast<std::size_t>(i)] == Fit::Unknown) return static_cast<std::size_t>(i);
    }
    return std::nullopt;
}

void VersionBisection::record(std::size_t index, Fit fit) {
    if (index < fits_.size()) fits_[index] = fit;
}

std::optional<std::size_t> VersionBisection::answer() const {
    const auto lo = range().first;
    if (lo < 0) return std::nullopt;
    return static_cast<std::size_t>(lo);
}

std::size_t VersionBisection::left() const {
    const auto [lo, hi] = range();
    std::size_t unknown = 0;
    for (std::ptrdiff_t i = lo + 1; i < hi; ++i)
        if (fits_[static_cast<std::size_t>(i)] == Fit::Unknown) ++unknown;
    return unknown == 0 ? 0 : static_cast<std::size_t>(std::bit_width(unknown));
}

bool VersionBisection::none_fits() const {
    const auto [lo, hi] = range();
    return lo < 0 && hi == 0;
}

}  // namespace workflow
