#pragma once
// The application tables: a model of app rows behind a tree view, so a
// list of 20,000 rows replaces in one reset instead of 20,000 items.

#include <QAbstractTableModel>
#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QTreeView>

#include <map>
#include <vector>

#include "device/device.h"

namespace apps_table {

using device::AppRow;

class AppRowsModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    void set_rows(std::vector<AppRow> rows);
    // What a row of a queue says of itself, by bundle ID: shown after its
    // name (and read out with it), the whole sentence in its tooltip.
    struct RowState {
        QString shown;
        QString whole;
        // A failed row is marked as such (a sign and the failure colour), its
        // whole sentence on a second line across the row.
        bool failed = false;
    };
    void set_states(std::map<QString, RowState> states);
    // The apps' pictures by bundle ID, beside their names; a row without one
    // shows `placeholder`.
    void set_icons(std::map<QString, QPixmap> icons, QPixmap placeholder);
    bool has_icon(const QString& bundle_id) const { return icons_.count(bundle_id) > 0; }
    const std::vector<AppRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<AppRow> rows_;
    std::map<QString, RowState> states_;
    std::map<QString, QPixmap> icons_;
    QPixmap placeholder_;
};

inline constexpr int ICON_PX = 32;
inline constexpr int ROW_HEIGHT_PX = 40;

// The apps' pictures made ready for a table: ICON_PX points at
// `pixel_ratio` pixels each. A picture that is not a PNG, does not decode,
// or claims more than device::MAX_ICON_SIDE on a side is left out, read no
// further than its header. Runs on any thread.
std::map<QString, QImage> decode_icons(const std::map<QString, QByteArray>& pngs, qreal pixel_ratio);
// What a row shows while its app has no picture.
QPixmap placeholder_icon(qreal pixel_ratio);

// A three-column table of app rows (name, bundle ID, version) with the
// program's widths, minimums and alignments.
QTreeView* make_app_tree(QWidget* parent, const QString& object_name, int visible_rows);

// The sheet's table scroll bar on `tree`, made whole (call once it is built).
void polish_scroll_bar(QTreeView* tree);

AppRowsModel* model_of(QTreeView* tree);

// Replaces the rows, keeping the selected app selected by bundle ID (the
// later of duplicates), current and scrolled into view; focus never moves.
void replace_rows(QTreeView* tree, const std::vector<AppRow>& rows);

// The rows of the selection, in table order.
std::vector<AppRow> selected_rows(QTreeView* tree);

}  // namespace apps_table
