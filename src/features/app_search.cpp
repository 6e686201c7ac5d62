#include "features/app_search.h"

#include <QStringList>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace app_search {
namespace {

QStringList folded_terms(const QString& query) {
    // Any Unicode white space separates terms (a no-break space as well). A
    // plain scan: a regular expression here loaded and compiled PCRE on the
    // first refresh of every run.
    const QString folded = fold_case(query);
    QStringList terms;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= folded.size(); ++i) {
        const bool space = i == folded.size() || folded[i].isSpace();
        if (!space && start < 0) start = i;
        if (space && start >= 0) {
            terms << folded.mid(start, i - start);
            start = -1;
        }
    }
    return terms;
}

QString haystack_of(const AppRow& row) {
    QString joined;
    joined.reserve(row.name.size() + row.bundle_id.size() + row.version.size() + 2);
    joined.append(row.name).append(u' ').append(row.bundle_id).append(u' ').append(row.version);
    return fold_case(joined);
}

bool holds_all(const QString& haystack, const QStringList& terms) {
    for (const auto& term : terms)
        if (!haystack.contains(term)) return false;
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
    // ASCII folds to its lower case; only other text needs ICU.
    bool ascii = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        QString out(text);
        char16_t* data = reinterpret_cast<char16_t*>(out.data());
        for (qsizetype i = 0, n = out.size(); i < n; ++i)
            if (data[i] >= u'A' && data[i] <= u'Z') data[i] = static_cast<char16_t>(data[i] + 32);
        return out;
    }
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
