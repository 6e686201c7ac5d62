#pragma once
// The library page: what the iPhone keeps of its offloaded apps, searched
// as the user types, and the ways to get an app from the App Store: to the
// phone, to the computer, or by its number when the phone no longer lists it.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "features/app_search.h"
#include "device/device.h"
#include "core/observable.h"
#include "ui/pages/page_kit.h"
#include "features/app_finder.h"
#include "features/app_versions.h"
#include "features/app_icons.h"
#include "features/restore_queue.h"
#include "features/activity.h"
#include "features/apple_id.h"
#include "features/devices.h"
#include "features/install.h"
#include "features/library.h"
#include "features/work_jobs.h"

class QVBoxLayout;

namespace app {

class LibraryPage final : public QWidget {
public:
    // Takes the free height of `content`, the page's column under its header;
    // the banner's button calls `open_apple_id`.
    LibraryPage(QWidget* content, const PageKit& kit, workflow::Library& library, workflow::Devices& devices,
                workflow::Install& installs, workflow::AppFinder& finder, workflow::AppVersions& versions,
                workflow::RestoreQueue& restore, workflow::AppIcons& icons, std::function<void()> open_apple_id);
    // "Выбрать версию…" for an app: the version dialog over the window.
    void open_versions(const store::FoundApp& app);
    // The selected cloud row's menu: "Выбрать версию…".
    void offer_row_menu();
    // "Найти в App Store": the search dialog over the window.
    void open_store_search();

    void set_busy(bool busy);
    std::vector<device::AppRow> selected_rows() const;

private:
    void build_banner(QVBoxLayout* column, std::function<void()> open_apple_id);
    void build_search(QVBoxLayout* column, QWidget* body);
    void build_actions(QVBoxLayout* column, QWidget* body);
    void build_progress(QVBoxLayout* column, QWidget* body, const PageKit& kit);
    // This build cannot reach the App Store: its actions are disabled, and
    // with `explain` a calm line says why.
    void disable_store(bool explain);
    void apply_filter();
    void clear_search();

    workflow::Jobs& jobs_;
    workflow::Activity& activity_;
    dialogs::Dialogs& dialogs_;
    workflow::Library& library_;
    workflow::Devices& devices_;
    workflow::Install& installs_;
    workflow::AppFinder& finder_;
    workflow::AppVersions& versions_;
    workflow::RestoreQueue& restore_;
    // The main button says how many rows it takes.
    void sync_install_label();
    // The row of the queue's app under way, scrolled into view when its turn comes.
    void show_running_row(const std::vector<workflow::RestoreItem>& items);
    QPushButton* find_btn_ = nullptr;
    // The banner's way to the Apple ID page, and the App Store dialogs' while no one is signed in.
    std::function<void()> open_apple_id_;
    const ui_fonts::Fonts& fonts_;
    bool store_available_;
    bool store_present_ = false;
    observable::Value<QString> search_var_;
    observable::Value<QString> count_var_;
    // The rows folded once per delivery, for fast keystrokes.
    std::unique_ptr<app_search::FoldedRows> folded_rows_;
    // The queue's item whose row was last brought into view as its turn came.
    std::uint64_t running_shown_ = 0;
    QLabel* no_tool_note_ = nullptr;
    // Over the empty table: no iPhone, no records on it, or nothing found.
    QLabel* table_empty_ = nullptr;
    void sync_placeholder(std::size_t shown, std::size_t all);
    QLineEdit* search_entry_ = nullptr;
    QTreeView* table_ = nullptr;
    QWidget* actions_ = nullptr;
    QPushButton* refresh_btn_ = nullptr;
    QPushButton* manual_btn_ = nullptr;
    QPushButton* download_btn_ = nullptr;
    QPushButton* install_btn_ = nullptr;
};

}  // namespace app
