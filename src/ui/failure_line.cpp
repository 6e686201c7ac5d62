#include "ui/failure_line.h"

#include <QItemSelectionModel>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include "ui/palette.h"

namespace failure_line {

QString first_line_of(const QString& text) {
    // A no-break space: an empty second line would not be laid out, and the
    // first would sit in the middle of the row, under the sentence.
    return text + QChar('\n') + QChar(0x00A0);
}

void paint(QPainter* painter, const QTreeView& view, const QStyleOptionViewItem& row, const QModelIndex& index) {
    const QModelIndex first = index.sibling(index.row(), 0);
    const QString sentence = first.data(ROLE).toString();
    if (sentence.isEmpty()) return;
    // Where the first column's text begins: after its padding and picture.
    QStyleOptionViewItem cell = row;
    cell.rect = view.visualRect(first);
    cell.features = QStyleOptionViewItem::HasDisplay;
    if (first.data(Qt::DecorationRole).isValid()) cell.features |= QStyleOptionViewItem::HasDecoration;
    cell.decorationSize = view.iconSize();
    cell.text = first.data(Qt::DisplayRole).toString();
    const QRect text = view.style()->subElementRect(QStyle::SE_ItemViewItemText, &cell, &view);
    const QFontMetrics metrics(row.font);
    const int line = metrics.lineSpacing();
    const int top = row.rect.top() + (row.rect.height() - 2 * line) / 2 + line;
    const int right = view.viewport()->width() - (text.left() - cell.rect.left());
    const QRect place(text.left(), top, std::max(0, right - text.left()), line);
    // The failure colour on the selection too, darker there: 3:1 and more against either.
    const bool selected = view.selectionModel() && view.selectionModel()->isRowSelected(index.row(), index.parent());
    painter->save();
    painter->setFont(row.font);
    painter->setPen(QColor(selected ? app::DELETE_HOVER : app::DELETE));
    painter->drawText(place, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(QString("%1 %2").arg(SIGN, sentence), Qt::ElideRight, place.width()));
    painter->restore();
}

}  // namespace failure_line
