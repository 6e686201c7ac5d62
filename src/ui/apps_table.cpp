#include "ui/apps_table.h"

#include <optional>

#include <QBuffer>
#include <QColor>
#include <QEvent>
#include <QImageReader>
#include <QPainter>
#include <QHeaderView>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyle>

#include <array>

#include "ui/failure_line.h"
#include "ui/palette.h"
#include "ui/ui_fonts.h"

#include <cmath>

namespace apps_table {
namespace {

struct Column {
    const char* heading;
    int width;
    int minimum;
    bool stretches;
    Qt::Alignment alignment;
};

const std::array<Column, 3> COLUMNS{{
    {"ПРИЛОЖЕНИЕ", 230, 140, true, Qt::AlignLeft | Qt::AlignVCenter},
    {"BUNDLE ID", 330, 170, true, Qt::AlignLeft | Qt::AlignVCenter},
    {"ВЕРСИЯ", 100, 80, false, Qt::AlignCenter},
}};

// The name of the property set on a table while its rows are replaced: the
// same apps selected again are no news for a screen reader.
constexpr const char* RESTORING = "restoring_rows";

// The keyboard's ring around the whole table, drawn over the header and the
// scroll bar as well, which a frame of the view itself would pass under.
class TableRing final : public QWidget {
public:
    explicit TableRing(QWidget* table) : QWidget(table) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(app::ACCENT), RING_PX));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }

public:
    static constexpr int RING_PX = 2;
};

// The app tables as the window shows them. Qt's tree view tells assistive
// technology that the focus moved to an item whenever the current item
// changes, and that items were selected whenever the selection does, even on
// a table that does not have the keyboard (a refresh, a typed filter, a
// hidden page): this one says so only when it has the keyboard and the user,
// not a refresh, moved it. Its marks can be seen (3:1 against the rows): a
// bar in the accent before each selected row, a dark frame round the current
// one, the ring round the whole table.
class AppTree final : public QTreeView {
public:
    explicit AppTree(QWidget* parent) : QTreeView(parent), ring_(new TableRing(this)) {}

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override {
        if (speaks()) return QTreeView::currentChanged(current, previous);
        QAbstractItemView::currentChanged(current, previous);
        viewport()->update();  // the whole-row focus frame moves with it
    }
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override {
        if (speaks()) return QTreeView::selectionChanged(selected, deselected);
        QAbstractItemView::selectionChanged(selected, deselected);
    }
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QTreeView::drawRow(painter, option, index);
        failure_line::paint(painter, *this, option, index);
        const QRect row(0, option.rect.top(), viewport()->width(), option.rect.height());
        painter->save();
        if (selectionModel() && selectionModel()->isRowSelected(index.row(), index.parent()))
            // Clear of the ring, which covers the table's first pixels.
            painter->fillRect(QRect(row.left() + TableRing::RING_PX, row.top(), SELECTED_BAR_PX, row.height()),
                              QColor(app::ACCENT));
        if (hasFocus() && index.row() == currentIndex().row() && currentIndex().isValid()) {
            // Over the style's own faint frame, in the same place.
            painter->setPen(QPen(QColor(app::TEXT2), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(row.adjusted(0, 0, -1, -1));
        }
        painter->restore();
    }
    void focusInEvent(QFocusEvent* event) override {
        QTreeView::focusInEvent(event);
        show_ring(true);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QTreeView::focusOutEvent(event);
        show_ring(false);
    }
    void resizeEvent(QResizeEvent* event) override {
        QTreeView::resizeEvent(event);
        ring_->setGeometry(rect());
    }

private:
    static constexpr int SELECTED_BAR_PX = 4;
    bool speaks() const { return hasFocus() && !property(RESTORING).toBool(); }
    void show_ring(bool on) {
        ring_->setGeometry(rect());
        ring_->setVisible(on);
        if (on) ring_->raise();
        viewport()->update();
    }
    TableRing* ring_;
};

// Spreads the table's width over the columns: the stretching ones share
// what is left in proportion to their widths, never below their minimums.
class ColumnFitter final : public QObject {
public:
    explicit ColumnFitter(QTreeView* tree) : QObject(tree), tree_(tree) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) fit(static_cast<QResizeEvent*>(event)->size().width());
        return QObject::eventFilter(watched, event);
    }

    void fit(int available) {
        int fixed = 0, stretch_base = 0;
        for (const auto& c : COLUMNS) (c.stretches ? stretch_base : fixed) += c.width;
        const int room = std::max(0, available - fixed);
        int given = 0;
        for (int i = 0; i < static_cast<int>(COLUMNS.size()); ++i) {
            const auto& c = COLUMNS[static_cast<std::size_t>(i)];
            int width = c.width;
            if (c.stretches) {
                const bool last_stretch = i == 1;
                width = last_stretch ? room - given : room * c.width / stretch_base;
                width = std::max(width, c.minimum);
                given += width;
            }
            tree_->header()->resizeSection(i, width);
        }
    }

private:
    QTreeView* tree_;
};

}  // namespace

void AppRowsModel::set_rows(std::vector<AppRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void AppRowsModel::set_icons(std::map<QString, QPixmap> icons, QPixmap placeholder) {
    icons_ = std::move(icons);
    placeholder_ = std::move(placeholder);
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, 0), {Qt::DecorationRole});
}

std::map<QString, QImage> decode_icons(const std::map<QString, QByteArray>& pngs, qreal pixel_ratio) {
    std::map<QString, QImage> out;
    const int side = static_cast<int>(std::lround(ICON_PX * std::max<qreal>(1, pixel_ratio)));
    for (const auto& [bundle, bytes] : pngs) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        const QSize size = reader.size();
        if (!size.isValid() || size.width() > device::MAX_ICON_SIDE || size.height() > device::MAX_ICON_SIDE) continue;
        QImage image;
        if (!reader.read(&image) || image.isNull()) continue;
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        image.setDevicePixelRatio(std::max<qreal>(1, pixel_ratio));
        out.emplace(bundle, std::move(image));
    }
    return out;
}

QPixmap placeholder_icon(qreal pixel_ratio) {
    const qreal ratio = std::max<qreal>(1, pixel_ratio);
    QPixmap pixmap(static_cast<int>(std::lround(ICON_PX * ratio)), static_cast<int>(std::lround(ICON_PX * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // An edge that can be seen (3:1) against the row, selected or not.
    painter.setPen(QPen(QColor(app::TEXT3), 1));
    painter.setBrush(QColor(app::FIELD));
    // The home screen's rounded square, empty.
    painter.drawRoundedRect(QRectF(0.5, 0.5, ICON_PX - 1, ICON_PX - 1), 7, 7);
    return pixmap;
}

void AppRowsModel::set_states(std::map<QString, RowState> states) {
    states_ = std::move(states);
    // Every cell: a failed row's cells leave their second line to the sentence.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, 2));
}

int AppRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int AppRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant AppRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    const auto state = states_.find(row.bundle_id);
    const RowState* shown = state != states_.end() ? &state->second : nullptr;
    const bool failed = shown && shown->failed;
    // A failed row's sentence goes on its second line, across the whole row (the view paints it).
    if (role == failure_line::ROLE) return failed ? shown->whole : QString();
    if (index.column() == 0 && shown) {
        if (role == Qt::ToolTipRole) return row.name + ": " + shown->whole;
        if (role == Qt::AccessibleTextRole && failed) return QString("%1 — Ошибка: %2").arg(row.name, shown->whole);
        if (role == Qt::DisplayRole)
            return failed ? failure_line::first_line_of(row.name) : row.name + "  ·  " + shown->shown;
    }
    // A failed row's cells are read without the room left for the sentence.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || (role == Qt::AccessibleTextRole && failed)) {
        QString text;
        switch (index.column()) {
            case 0: text = row.name; break;
            case 1: text = row.bundle_id; break;
            case 2: text = row.version; break;
        }
        return failed && role == Qt::DisplayRole ? failure_line::first_line_of(text) : text;
    }
    if (role == Qt::DecorationRole && index.column() == 0) {
        const auto icon = icons_.find(row.bundle_id);
        if (icon != icons_.end()) return icon->second;
        if (!placeholder_.isNull()) return placeholder_;
        return {};
    }
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(COLUMNS[static_cast<std::size_t>(index.column())].alignment);
    if (role == Qt::SizeHintRole) return QSize(-1, ROW_HEIGHT_PX);
    return {};
}

QVariant AppRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= 3) return {};
    if (role == Qt::DisplayRole) return QString(COLUMNS[static_cast<std::size_t>(section)].heading);
    if (role == Qt::TextAlignmentRole) {
        // Headings: left, left, centre.
        return QVariant::fromValue(section == 2 ? Qt::Alignment(Qt::AlignCenter) : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    }
    return {};
}

QTreeView* make_app_tree(QWidget* parent, const QString& object_name, int visible_rows) {
    auto* tree = new AppTree(parent);
    tree->setObjectName(object_name);
    auto* model = new AppRowsModel(tree);
    tree->setModel(model);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setIconSize(QSize(ICON_PX, ICON_PX));
    tree->setAllColumnsShowFocus(true);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree->setFrameShape(QFrame::NoFrame);
    tree->setTextElideMode(Qt::ElideRight);
    // Rows in the cards' body size, headings in their caption size.
    tree->setFont(ui_fonts::font(13));
    auto* header = tree->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(COLUMNS[2].minimum);
    header->setFont(ui_fonts::font(11, true));
    for (int i = 0; i < 3; ++i) {
        header->setSectionResizeMode(i, QHeaderView::Fixed);
        header->resizeSection(i, COLUMNS[static_cast<std::size_t>(i)].width);
    }
    auto* fitter = new ColumnFitter(tree);
    tree->installEventFilter(fitter);
    const int header_height = 32;
    header->setFixedHeight(header_height);
    // The least the table shows; its layout gives it the page's free height.
    tree->setMinimumHeight(header_height + visible_rows * ROW_HEIGHT_PX);
    tree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    polish_scroll_bar(tree);
    return tree;
}

void polish_scroll_bar(QTreeView* tree) {
    // Qt polishes the view's scroll bar while the view is still being
    // constructed, when its ancestor is not yet a QTreeView: the sheet's
    // table scroll bar rules never reached it (a wider bar with arrows,
    // unlike the page's). Polished again now that the tree is whole.
    QScrollBar* bar = tree->verticalScrollBar();
    bar->style()->unpolish(bar);
    bar->style()->polish(bar);
}

AppRowsModel* model_of(QTreeView* tree) { return tree ? qobject_cast<AppRowsModel*>(tree->model()) : nullptr; }

std::vector<AppRow> selected_rows(QTreeView* tree) {
    std::vector<AppRow> out;
    auto* model = model_of(tree);
    if (!model || !tree->selectionModel()) return out;
    auto indexes = tree->selectionModel()->selectedRows(0);
    std::sort(indexes.begin(), indexes.end(), [](const auto& a, const auto& b) { return a.row() < b.row(); });
    for (const auto& index : indexes) out.push_back(model->rows()[static_cast<std::size_t>(index.row())]);
    return out;
}

void replace_rows(QTreeView* tree, const std::vector<AppRow>& rows) {
    auto* model = model_of(tree);
    if (!model) return;
    // Every selected app stays selected (several rows may be chosen for one
    // action); the first of them stays the keyboard's current row.
    std::vector<QString> remembered;
    for (const auto& row : selected_rows(tree)) remembered.push_back(row.bundle_id);
    tree->setProperty(RESTORING, true);
    const auto quiet_again = qScopeGuard([tree] { tree->setProperty(RESTORING, false); });
    model->set_rows(rows);
    tree->clearSelection();
    if (remembered.empty()) return;
    std::optional<QModelIndex> current;
    for (const auto& bundle : remembered) {
        // The later of duplicates, as before.
        for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
            if (rows[static_cast<std::size_t>(i)].bundle_id != bundle) continue;
            const auto index = model->index(i, 0);
            tree->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            if (!current) current = index;
            break;
        }
    }
    if (!current) return;
    // Current for the keyboard, but focus stays where the user put it.
    tree->selectionModel()->setCurrentIndex(*current, QItemSelectionModel::NoUpdate);
    tree->scrollTo(*current);
}

}  // namespace apps_table
