#include "ui/pages/queue_panel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "ui/apps_table.h"
#include "ui/widgets.h"
#include "ui/failure_line.h"
#include "ui/palette.h"
#include "ui/ui_focus.h"

namespace app {
namespace {

constexpr int LINE_HEIGHT_PX = 32;  // its buttons', as tall as a download's Cancel

bool failed(const workflow::RestoreItem& item) { return item.step == workflow::RestoreStep::Failed; }

// A package from a file: a cloud record's row is the library table's own.
bool is_package(const workflow::RestoreItem& item) { return item.bundle_id.isEmpty(); }

// The list's rows are the window's table rows: as tall, and a failed one
// says so on its second line across both columns.
class QueueList final : public QTreeView {
public:
    using QTreeView::QTreeView;

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QTreeView::drawRow(painter, option, index);
        failure_line::paint(painter, *this, option, index);
    }
};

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
    const bool failure = failed(item);
    // A failed row's state is the word on its first line; the sentence has the second.
    const QString state = failure ? QString("Ошибка") : workflow::step_text(item);
    switch (role) {
        case Qt::DisplayRole: {
            const QString text = index.column() == 0 ? item.name : state;
            return failure ? failure_line::first_line_of(text) : text;
        }
        case failure_line::ROLE: return failure ? item.failure : QString();
        // A row is read out whole, whichever cell has the keyboard.
        case Qt::AccessibleTextRole:
            return failure ? QString("%1 — Ошибка: %2").arg(item.name, item.failure) : QString("%1 — %2").arg(item.name, state);
        case Qt::ToolTipRole:
            if (index.column() == 0) return item.package ? *item.package : item.bundle_id;
            return item.failure.isEmpty() ? state : item.failure;
        case Qt::SizeHintRole: return QSize(-1, apps_table::ROW_HEIGHT_PX);
        case Qt::ForegroundRole:
            if (index.column() == 1 && failure) return QColor(DELETE);
            return {};
        default: return {};
    }
}

QVariant QueueRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section == 0 ? QString("ПРИЛОЖЕНИЕ") : QString("СОСТОЯНИЕ");
}

QueueLine::QueueLine(QWidget* parent, const PageKit& kit, workflow::RestoreQueue& queue, const QString& object_name,
                     std::vector<QWidget*> rivals)
    : QFrame(parent), queue_(queue) {
    setObjectName(object_name);
    setAccessibleName("Очередь установки");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    summary_ = make_label(this, {}, TEXT, kit.fonts.body, object_name + "_summary");
    summary_->setMinimumHeight(LINE_HEIGHT_PX);
    line->addWidget(summary_, 1);
    resume_btn_ = make_button(this, "Продолжить", "primary", kit.fonts.button, 130, LINE_HEIGHT_PX, object_name + "_resume");
    cancel_btn_ =
        make_button(this, "Отменить очередь", "secondary", kit.fonts.button, 160, LINE_HEIGHT_PX, object_name + "_cancel");
    retry_btn_ = make_button(this, "Повторить неудачные", "secondary", kit.fonts.button, 190, LINE_HEIGHT_PX,
                             object_name + "_retry");
    line->addWidget(resume_btn_);
    line->addWidget(cancel_btn_);
    line->addWidget(retry_btn_);
    column->addLayout(line);
    halt_note_ = make_label(this, {}, WARNING, ui_fonts::font(11), object_name + "_halt_note");
    keep_wrapped_height(halt_note_);
    column->addWidget(halt_note_);
    on_click(kit.jobs, resume_btn_, [this] { queue_.resume(); });
    on_click(kit.jobs, cancel_btn_, [this] { queue_.cancel(); });
    on_click(kit.jobs, retry_btn_, [this] { queue_.retry_failed(); });
    for (QWidget* rival : rivals) rival->installEventFilter(this);
    queue_.items_var.subscribe(this, [this](const std::vector<workflow::RestoreItem>&) {
        put_away_ = false;
        show_state();
    });
    queue_.summary_var.subscribe(this, [this](const QString&) { show_state(); });
    queue_.halt_reason_var.subscribe(this, [this](const QString&) { show_state(); });
    queue_.result_var.subscribe(this, [this](const QString&) { show_state(); });
    show_state();
}

bool QueueLine::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && !queue_.active() && !queue_.halted()) {
        put_away_ = true;
        show_state();
    }
    return QFrame::eventFilter(watched, event);
}

void QueueLine::show_state() {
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
    const auto& items = queue_.items_var.get();
    // At the end: what failed may be tried again, all at once.
    const bool can_retry = !queue_.active() && std::any_of(items.begin(), items.end(), workflow::RestoreQueue::retriable);
    const bool shown = any && !put_away_;
    if (!can_resume || !shown) ui_focus::park_before_leaving(resume_btn_);
    if (!can_cancel || !shown) ui_focus::park_before_leaving(cancel_btn_);
    if (!can_retry || !shown) ui_focus::park_before_leaving(retry_btn_);
    halt_note_->setVisible(!reason.isEmpty());
    resume_btn_->setVisible(can_resume);
    cancel_btn_->setVisible(can_cancel);
    retry_btn_->setVisible(can_retry);
    // The place goes with the line: hidden, it keeps its height and lets the
    // clicks through to what shares it.
    if (parentWidget()) parentWidget()->setVisible(shown);
}

QWidget* queue_line_place(QWidget* parent, const PageKit& kit, workflow::RestoreQueue& queue,
                          const QString& object_name, std::vector<QWidget*> rivals) {
    auto* place = new QWidget(parent);
    place->setObjectName(object_name + "_place");
    place->setMinimumHeight(LINE_HEIGHT_PX);
    auto* column = new QVBoxLayout(place);
    column->setContentsMargins(0, 0, 0, 0);
    place->hide();
    auto built = std::make_shared<bool>(false);
    auto build = [place, column, kit, &queue, object_name, rivals, built] {
        if (*built) return;
        *built = true;
        column->addWidget(new QueueLine(place, kit, queue, object_name, rivals));
    };
    if (!queue.items_var.get().empty()) build();
    queue.items_var.subscribe(place, [build](const std::vector<workflow::RestoreItem>& items) {
        if (!items.empty()) build();
    });
    return place;
}

bool offer_queue_row_menu(QWidget* parent, workflow::RestoreQueue& queue, const workflow::RestoreItem& item) {
    const bool cancel = workflow::RestoreQueue::cancellable(item), retry = workflow::RestoreQueue::retriable(item);
    if (!cancel && !retry) return false;
    QMenu menu(parent);
    menu.setObjectName("queue_row_menu");
    QAction* chosen_cancel = cancel ? menu.addAction("Отменить") : nullptr;
    QAction* chosen_retry = retry ? menu.addAction("Повторить") : nullptr;
    QAction* chosen = menu.exec(QCursor::pos());
    // The queue may have moved on while the menu was open: the row is named by its number.
    if (chosen && chosen == chosen_cancel) queue.cancel_item(item.id);
    else if (chosen && chosen == chosen_retry) queue.retry_item(item.id);
    return true;
}

QWidget* queue_list_when_needed(QWidget* parent, const PageKit& kit, workflow::RestoreQueue& queue,
                                const QString& object_name, std::function<void(bool)> shown) {
    auto* place = new QWidget(parent);
    place->setObjectName(object_name + "_place");
    auto* column = new QVBoxLayout(place);
    column->setContentsMargins(0, 0, 0, 0);
    place->hide();
    auto model = std::make_shared<QueueRowsModel*>(nullptr);
    auto build = [place, column, kit, object_name, model, &queue] {
        if (*model) return;
        auto* body = make_card(place, kit.fonts.card, "Очередь установки", "Пакеты по порядку и что с каждым сейчас.", true);
        auto* list = new QueueList(body);
        list->setObjectName(object_name);
        list->setAccessibleName("Пакеты в очереди");
        *model = new QueueRowsModel(list);
        list->setModel(*model);
        list->setRootIsDecorated(false);
        list->setUniformRowHeights(true);
        list->setAllColumnsShowFocus(true);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setTextElideMode(Qt::ElideMiddle);
        list->setFrameShape(QFrame::NoFrame);
        // The app tables' type: rows in the body size, headings in the caption size.
        list->setFont(ui_fonts::font(12));
        list->header()->setFont(ui_fonts::font(11, true));
        list->header()->setFixedHeight(28);
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        list->header()->setStretchLastSection(true);
        list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        list->header()->setSectionResizeMode(1, QHeaderView::Stretch);
        list->setMinimumHeight(28 + 3 * apps_table::ROW_HEIGHT_PX);
        // A row's own Cancel or Retry, from the mouse's right button or the keyboard's menu key.
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(list, &QWidget::customContextMenuRequested, list,
                         kit.jobs.guarded([list, &queue, model](const QPoint& at) {
                             QModelIndex row = list->indexAt(at);
                             if (!row.isValid()) row = list->currentIndex();
                             const auto& items = (*model)->items();
                             if (row.isValid() && row.row() < static_cast<int>(items.size()))
                                 offer_queue_row_menu(list, queue, items[static_cast<std::size_t>(row.row())]);
                         }));
        // Polished again inside the tree, so the sheet's table bar reaches it.
        QScrollBar* bar = list->verticalScrollBar();
        bar->style()->unpolish(bar);
        bar->style()->polish(bar);
        auto* body_column = new QVBoxLayout(body);
        body_column->setContentsMargins(0, 0, 0, 0);
        body_column->addWidget(list, 1);
        // The card's own gap under it belongs to a column of cards, not to this place.
        if (auto* box = qobject_cast<QBoxLayout*>(place->layout())) delete box->takeAt(box->count() - 1);
    };
    auto running = std::make_shared<std::uint64_t>(0);  // the row last brought into view
    auto follow = [place, &queue, model, build, running, shown = std::move(shown)](const std::vector<workflow::RestoreItem>& items) {
        std::vector<workflow::RestoreItem> packages;
        std::copy_if(items.begin(), items.end(), std::back_inserter(packages), is_package);
        if (packages.empty() && !*model) return;
        build();
        (*model)->set_items(packages);
        // The row under way is kept in view as each one starts; the keyboard stays where it is.
        const auto under_way = std::find_if(packages.begin(), packages.end(), [](const workflow::RestoreItem& i) {
            return i.step == workflow::RestoreStep::Installing;
        });
        if (under_way != packages.end() && under_way->id != *running) {
            *running = under_way->id;
            if (auto* list = qobject_cast<QTreeView*>((*model)->QObject::parent()))
                list->scrollTo((*model)->index(static_cast<int>(under_way - packages.begin()), 0));
        }
        const bool worth_seeing = !packages.empty() && (queue.active() || queue.halted() ||
                                                        std::any_of(packages.begin(), packages.end(), failed));
        if (!worth_seeing) ui_focus::park_before_leaving(place);
        place->setVisible(worth_seeing);
        shown(worth_seeing);
    };
    follow(queue.items_var.get());
    queue.items_var.subscribe(place, follow);
    // Its end may come after the last row changed.
    queue.result_var.subscribe(place, [follow, &queue](const QString&) { follow(queue.items_var.get()); });
    queue.summary_var.subscribe(place, [follow, &queue](const QString&) { follow(queue.items_var.get()); });
    return place;
}

}  // namespace app
