#pragma once
// The restore queue as a page shows it: its line ("3 из 8 · Скачивание
// «Notion» 42 %"), why it stopped and the way on, its Cancel, and on the
// install page the list of its packages with each one's state.

#include <QAbstractTableModel>
#include <QFrame>

#include <vector>

#include "features/restore_queue.h"
#include "ui/pages/page_kit.h"

class QLabel;
class QPushButton;
class QTreeView;

namespace app {

// The queue's items, one row each: the name, and where it is.
class QueueRowsModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Same items in the same order: only the rows that changed are told.
    void set_items(std::vector<workflow::RestoreItem> items);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<workflow::RestoreItem> items_;
};

class QueuePanel final : public QFrame {
public:
    // Whether the panel lists the items itself, or the page's table shows them in its rows.
    enum class Rows { Listed, InThePageTable };
    QueuePanel(QWidget* parent, const PageKit& kit, workflow::RestoreQueue& queue, Rows rows, const QString& object_name);

private:
    void show_state();

    workflow::RestoreQueue& queue_;
    QLabel* summary_ = nullptr;
    QLabel* halt_note_ = nullptr;
    QPushButton* resume_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    QTreeView* list_ = nullptr;
    QueueRowsModel* model_ = nullptr;
};

// Where a page keeps its queue panel: the panel is built when the queue
// first has items. A window starts with an empty queue, and a panel it does
// not show was a fifth of what the first frame built and styled.
QWidget* queue_panel_when_needed(QWidget* parent, const PageKit& kit, workflow::RestoreQueue& queue,
                                 QueuePanel::Rows rows, const QString& object_name);

}  // namespace app
