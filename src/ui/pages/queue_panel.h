#pragma once
// The restore queue as a page shows it. Its line ("Очередь: 3 из 8 ·
// Скачивание «Notion» 42 %", why it stopped and the way on, its Cancel)
// sits in the place the page keeps under the buttons that start work, so
// nothing moves when a queue begins; the install page lists the queue's
// packages with each one's state in its side column, in the guide's place,
// while there are any.

#include <QAbstractTableModel>
#include <QFrame>

#include <functional>
#include <vector>

#include "features/restore_queue.h"
#include "ui/pages/page_kit.h"

class QLabel;
class QPushButton;
class QTreeView;

namespace app {

// The queue's packages, one row each: the name, and where it is.
class QueueRowsModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    // Same items in the same order: only the rows that changed are told.
    void set_items(std::vector<workflow::RestoreItem> items);
    const std::vector<workflow::RestoreItem>& items() const { return items_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<workflow::RestoreItem> items_;
};

// The queue's line, with its Continue and Cancel, and at its end "Повторить неудачные".
class QueueLine final : public QFrame {
public:
    // `rivals`: what else the page shows in the line's place (a single
    // download's line, an install's progress). One of them shown puts away
    // the line of a queue that is over.
    QueueLine(QWidget* parent, const PageKit& kit, workflow::RestoreQueue& queue, const QString& object_name,
              std::vector<QWidget*> rivals);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_state();

    workflow::RestoreQueue& queue_;
    QLabel* summary_ = nullptr;
    QLabel* halt_note_ = nullptr;
    QPushButton* resume_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    QPushButton* retry_btn_ = nullptr;
    // The line of a queue that is over was put away; a queue given items again shows it.
    bool put_away_ = false;
};

// The place of the queue's line, as tall as the line from the start (the
// page reserves it); the line is built when the queue first has items: a
// window starts with an empty queue, and a line it does not show was work
// for the first frame.
QWidget* queue_line_place(QWidget* parent, const PageKit& kit, workflow::RestoreQueue& queue,
                          const QString& object_name, std::vector<QWidget*> rivals);

// A queue row's own menu (the mouse's right button, the keyboard's menu
// key): "Отменить" for a row waiting or downloading, "Повторить" for one
// that failed. False when the row has neither.
bool offer_queue_row_menu(QWidget* parent, workflow::RestoreQueue& queue, const workflow::RestoreItem& item);

// The install page's list of the queue's packages. `shown` is told whether
// there is a list to see: packages waiting or under way, or any that failed.
QWidget* queue_list_when_needed(QWidget* parent, const PageKit& kit, workflow::RestoreQueue& queue,
                                const QString& object_name, std::function<void(bool)> shown);

}  // namespace app
