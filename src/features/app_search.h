#pragma once
// The library search: rows made uniform, then narrowed by every term of a
// query under full Unicode case folding ("STRASSE" finds "Straße").

#include <QString>

#include <optional>
#include <vector>

#include "device/device.h"

namespace app_search {

using device::AppRow;

// A row as delivered: any number of optional texts; absent or empty ones
// become empty text.
using RawRow = std::vector<std::optional<QString>>;

// Keeps rows of at least three values, cut to three.
std::vector<AppRow> normalise_rows(const std::vector<RawRow>& rows);

// Full case folding (ICU), not Qt's simple folding.
QString fold_case(const QString& text);

// Rows whose "name bundle version" text holds every whitespace-separated
// term of `query`, case-folded. Rows are already normalised.
std::vector<AppRow> filter_rows(const std::vector<AppRow>& rows, const QString& query);

// Precomputed folded haystacks for filtering the same rows many times.
class FoldedRows {
public:
    explicit FoldedRows(const std::vector<AppRow>& rows);
    // Indices of the rows that match.
    std::vector<std::size_t> matching(const QString& query) const;

private:
    std::vector<QString> haystacks_;
};

}  // namespace app_search
