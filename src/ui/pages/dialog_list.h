#pragma once
// The lists of the App Store dialogs, made as the window's tables are: rows
// as tall, headings and text in the same sizes, every column named, and the
// window's own scroll bar.

#include <QString>
#include <QStringList>
#include <QTreeWidget>

#include <initializer_list>

namespace dialog_list {

struct Column {
    const char* heading;
    // The first column takes what the others leave; these fit their texts.
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

QTreeWidget* make_list(QWidget* parent, const QString& object_name, const QString& accessible_name,
                       std::initializer_list<Column> columns);
// A row of `texts`, one per column, aligned as its column is.
QTreeWidgetItem* add_row(QTreeWidget* list, const QStringList& texts);

}  // namespace dialog_list
