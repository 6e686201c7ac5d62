#pragma once
// A failed row of a table is seen as failed and read in whole: its cells
// keep their first line, and under it, across the whole row, the failure's
// sign and sentence in the failure colour, selected or not.

#include <QString>
#include <Qt>

class QModelIndex;
class QPainter;
class QStyleOptionViewItem;
class QTreeView;

namespace failure_line {

// The role under which a table's model gives a row's failure sentence, on
// any cell of the row; nothing: the row has not failed.
inline constexpr int ROLE = Qt::UserRole + 7;
// Before the sentence: the failure is seen, not only read.
inline constexpr const char* SIGN = "✕";

// What a failed row's cell shows: its own text on the first line, the
// second left to the sentence.
QString first_line_of(const QString& text);

// Paints the sentence of `index`'s row, if it failed, on the row's second
// line: from where the first column's text begins to the row's end, cut
// once at its end where it must be (its tooltip holds it whole).
void paint(QPainter* painter, const QTreeView& view, const QStyleOptionViewItem& row, const QModelIndex& index);

}  // namespace failure_line
