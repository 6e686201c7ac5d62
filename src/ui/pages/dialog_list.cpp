#include "ui/pages/dialog_list.h"

#include <QHeaderView>

#include "ui/apps_table.h"
#include "ui/ui_fonts.h"

namespace dialog_list {
namespace {

constexpr const char* ALIGNMENTS = "dialog_list_alignments";
constexpr int HEADER_HEIGHT_PX = 32;

}  // namespace

QTreeWidget* make_list(QWidget* parent, const QString& object_name, const QString& accessible_name,
                       std::initializer_list<Column> columns) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(object_name);
    list->setAccessibleName(accessible_name);
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideRight);
    list->setFont(ui_fonts::font(13));
    auto* header = list->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setFont(ui_fonts::font(11, true));
    header->setFixedHeight(HEADER_HEIGHT_PX);
    QVariantList alignments;
    auto* heading_item = new QTreeWidgetItem;
    int i = 0;
    for (const auto& column : columns) {
        heading_item->setText(i, QString::fromUtf8(column.heading));
        heading_item->setTextAlignment(i, column.alignment);
        header->setSectionResizeMode(i, i == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
        alignments << static_cast<int>(column.alignment);
        ++i;
    }
    list->setHeaderItem(heading_item);
    list->setProperty(ALIGNMENTS, alignments);
    apps_table::polish_scroll_bar(list);
    return list;
}

QTreeWidgetItem* add_row(QTreeWidget* list, const QStringList& texts) {
    auto* row = new QTreeWidgetItem(texts);
    const QVariantList alignments = list->property(ALIGNMENTS).toList();
    for (int i = 0; i < alignments.size(); ++i) row->setTextAlignment(i, Qt::Alignment(alignments[i].toInt()));
    // As tall as the window's tables' rows (an item's hint of no width is
    // not taken at all). Set before the row joins the list: a list of
    // uniform rows takes its first row's height as it comes.
    row->setSizeHint(0, QSize(0, apps_table::ROW_HEIGHT_PX));
    list->addTopLevelItem(row);
    return row;
}

}  // namespace dialog_list
