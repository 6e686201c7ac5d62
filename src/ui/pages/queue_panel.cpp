#include "ui/pages/queue_panel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/widgets.h"
#include "ui/palette.h"
#include "ui/ui_focus.h"

namespace app {
namespace {

constexpr int LIST_ROWS_SHOWN = 5;
constexpr int LIST_ROW_PX = 28;

}  // namespace

void QueueRowsModel::set_items(std::vector<workflow::RestoreItem> items) {
    const bool same_rows = items.size() == items_.size() &&
                           std::equal(items.begin(), items.end(), items_.begin(),
                                      [](const auto& a, const auto& b) { return a.id == b.id; });
    if (!same_rows) {
        beginResetModel();
        items_ = std::move(items);
        endResetModel();
        return;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i] == items_[i]) continue;
        items_[i] = std::move(items[i]);
        emit dataChanged(index(static_cast<int>(i), 0), index(static_cast<int>(i), 1));
    }
}

int QueueRowsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int QueueRowsModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant QueueRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& item = items_[static_cast<std::size_t>(index.row())];
    const QString state = workflow::step_text(item);
    switch (role) {
        case Qt::DisplayRole: return index.column() == 0 ? item.name : state;
        // A row is read out whole, whichever cell has the keyboard.
        case Qt::AccessibleTextRole: return QString("%1 — %2").arg(item.name, state);
        case Qt::ToolTipRole:
            if (index.column() == 0) return item.package ? *item.package : item.bundle_id;
            return item.failure.isEmpty() ? state : item.failure;
        case Qt::SizeHintRole: return QSize(-1, LIST_ROW_PX);
        case Qt::ForegroundRole:
            if (index.column() == 1 && item.step == workflow::RestoreStep::Failed) return QColor(DELETE);
            return {};
        default: return {};
    }
}

QVariant QueueRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QString("ПРИЛОЖЕНИЕ") : QString("СОСТОЯНИЕ");
}

QueuePanel::QueuePanel(QWidget* parent, const PageKit& kit, workflow::RestoreQueue& queue, Rows rows,
                       const QString& object_name)
    : QFrame(parent), queue_(queue) {
    setObjectName(object_name);
    setAccessibleName("Очередь установки");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    summary_ = make_label(this, {}, TEXT, kit.fonts.body, object_name + "_summary");
    line->addWidget(summary_, 1);
    resume_btn_ = make_button(this, "Продолжить", "primary", kit.fonts.button, 130, 34, object_name + "_resume");
    cancel_btn_ = make_button(this, "Отменить очередь", "secondary", kit.fonts.button, 160, 34, object_name + "_cancel");
    line->addWidget(resume_btn_);
    line->addWidget(cancel_btn_);
    column->addLayout(line);
    halt_note_ = make_label(this, {}, WARNING, ui_fonts::font(11), object_name + "_halt_note");
    keep_wrapped_height(halt_note_);
    column->addWidget(halt_note_);
    if (rows == Rows::Listed) {
        list_ = new QTreeView(this);
        list_->setObjectName(object_name + "_list");
        list_->setAccessibleName("Пакеты в очереди");
        model_ = new QueueRowsModel(list_);
        list_->setModel(model_);
        list_->setRootIsDecorated(false);
        list_->setUniformRowHeights(true);
        list_->setAllColumnsShowFocus(true);
        list_->setSelectionBehavior(QAbstractItemView::SelectRows);
        list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list_->setTextElideMode(Qt::ElideMiddle);
        list_->setFrameShape(QFrame::NoFrame);
        // The app tables' type: rows in the body size, headings in the caption size.
        list_->setFont(ui_fonts::font(12));
        list_->header()->setFont(ui_fonts::font(11, true));
        list_->header()->setFixedHeight(28);
        list_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        list_->header()->setStretchLastSection(true);
        list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        list_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
        list_->setFixedHeight(28 + LIST_ROWS_SHOWN * LIST_ROW_PX + 4);
        column->addWidget(list_);
    }
    if (model_) model_->set_items(queue_.items_var.get());
    on_click(kit.jobs, resume_btn_, [this] { queue_.resume(); });
    on_click(kit.jobs, cancel_btn_, [this] { queue_.cancel(); });
    queue_.items_var.subscribe(this, [this](const std::vector<workflow::RestoreItem>& items) {
        if (model_) model_->set_items(items);
        show_state();
    });
    queue_.summary_var.subscribe(this, [this](const QString&) { show_state(); });
    queue_.halt_reason_var.subscribe(this, [this](const QString&) { show_state(); });
    queue_.result_var.subscribe(this, [this](const QString&) { show_state(); });
    show_state();
}

void QueuePanel::show_state() {
    const bool any = !queue_.items_var.get().empty();
    const QString result = queue_.result_var.get().section('\n', 0, 0);
    const QString line = result.isEmpty() ? queue_.summary_var.get() : result;
    summary_->setText(line.isEmpty() ? QString() : "Очередь: " + line);
    summary_->setAccessibleName(summary_->text());
    const QString reason = queue_.halt_reason_var.get();
    halt_note_->setText(reason.isEmpty() ? QString()
                                         : QString("Очередь остановлена: %1 Исправьте это и нажмите «Продолжить».").arg(reason));
    halt_note_->setAccessibleName(halt_note_->text());
    // A control about to go hands the keyboard to its page, not to the navigation.
    const bool can_resume = queue_.halted();
    const bool can_cancel = queue_.running() || queue_.halted();
    if (!can_resume) ui_focus::park_before_leaving(resume_btn_);
    if (!can_cancel) ui_focus::park_before_leaving(cancel_btn_);
    halt_note_->setVisible(!reason.isEmpty());
    resume_btn_->setVisible(can_resume);
    cancel_btn_->setVisible(can_cancel);
    setVisible(any);
}

QWidget* queue_panel_when_needed(QWidget* parent, const PageKit& kit, workflow::RestoreQueue& queue,
                                 QueuePanel::Rows rows, const QString& object_name) {
    auto* place = new QWidget(parent);
    place->setObjectName(object_name + "_place");
    auto* column = new QVBoxLayout(place);
    column->setContentsMargins(0, 0, 0, 0);
    auto built = std::make_shared<bool>(false);
    auto build = [place, column, kit, &queue, rows, object_name, built] {
        if (*built) return;
        *built = true;
        column->addWidget(new QueuePanel(place, kit, queue, rows, object_name));
    };
    if (!queue.items_var.get().empty()) build();
    queue.items_var.subscribe(place, [build](const std::vector<workflow::RestoreItem>& items) {
        if (!items.empty()) build();
    });
    return place;
}

}  // namespace app
