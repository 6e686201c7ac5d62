#pragma once
// Which version of an app to look at next when looking for the newest one
// a phone can run. Versions (oldest first, as Apple lists them) need an iOS
// that rises over time, so a bisection finds the newest that fits in about
// log2(n) looks; what is already known takes none, and a version that could
// not be looked at gives way to its neighbour. A minimum that falls once
// misleads it at worst into an older version that fits: every answer is a
// version that was seen to fit.

#include <cstddef>
#include <optional>
#include <vector>

namespace workflow {

enum class Fit { Unknown, Fits, TooNew, Failed };

class VersionBisection {
public:
    explicit VersionBisection(std::vector<Fit> known) : fits_(std::move(known)) {}

    // The version to look at next; nullopt once the answer is settled.
    std::optional<std::size_t> next() const;
    void record(std::size_t index, Fit fit);
    // The newest version seen to fit, below the oldest seen too new above it.
    std::optional<std::size_t> answer() const;
    // Looks still to come, at most (for "3 из ~8").
    std::size_t left() const;
    // Settled without an answer because even the oldest version is too new
    // (otherwise every version that could have fitted failed to be looked at).
    bool none_fits() const;
    const std::vector<Fit>& fits() const { return fits_; }

private:
    // The open range (lo, hi): lo the newest known fit (or none), hi the oldest too-new one above it (or the end).
    std::pair<std::ptrdiff_t, std::ptrdiff_t> range() const;

    std::vector<Fit> fits_;
};

}  // namespace workflow
