#include "app_search.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <QRegularExpression>

namespace app_search {
namespace {

std::vector<std::u16string> folded_terms(const QString& query) {
    std::vector<std::u16string> terms;
    const auto folded = fold_case(query);
    for (const auto& part : folded.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        terms.push_back(part.toStdU16String());
    return terms;
}

std::u16string haystack_of(const AppRow& row) {
    return fold_case(row.name + ' ' + row.bundle_id + ' ' + row.version).toStdU16String();
}

bool holds_all(const std::u16string& haystack, const std::vector<std::u16string>& terms) {
    for (const auto& term : terms)
        if (haystack.find(term) == std::u16string::npos) return false;
    return true;
}

}  // namespace

std::vector<AppRow> normalise_rows(const std::vector<RawRow>& rows) {
    std::vector<AppRow> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        if (row.size() < 3) continue;
        auto field = [&](std::size_t i) { return row[i].value_or(QString()); };
        out.push_back(AppRow{field(0), field(1), field(2)});
    }
    return out;
}

QString fold_case(const QString& text) {
    icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
    unicode.foldCase(U_FOLD_CASE_DEFAULT);
    return QString(reinterpret_cast<const QChar*>(unicode.getBuffer()), unicode.length());
}

std::vector<AppRow> filter_rows(const std::vector<AppRow>& rows, const QString& query) {
    const auto terms = folded_terms(query);
    if (terms.empty()) return rows;
    std::vector<AppRow> out;
    for (const auto& row : rows)
        if (holds_all(haystack_of(row), terms)) out.push_back(row);
    return out;
}

FoldedRows::FoldedRows(const std::vector<AppRow>& rows) {
    haystacks_.reserve(rows.size());
    for (const auto& row : rows) haystacks_.push_back(haystack_of(row));
}

std::vector<std::size_t> FoldedRows::matching(const QString& query) const {
    const auto terms = folded_terms(query);
    std::vector<std::size_t> out;
    out.reserve(haystacks_.size());
    for (std::size_t i = 0; i < haystacks_.size(); ++i)
        if (terms.empty() || holds_all(haystacks_[i], terms)) out.push_back(i);
    return out;
}

}  // namespace app_search
