#pragma once
// The install page: the device service's warning, the iPhone chooser, the
// package (chosen or dropped) and its install, the installed apps with
// their removal, and the guide beside them.

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <vector>

#include "device/device.h"
#include "ui/pages/page_kit.h"
#include "features/activity.h"
#include "features/apple_id.h"
#include "features/devices.h"
#include "features/install.h"
#include "features/library.h"
#include "features/app_icons.h"
#include "features/restore_queue.h"
#include "features/work_jobs.h"

class QGridLayout;
class QVBoxLayout;

namespace app {

class InstallPage final : public QWidget {
public:
    // Takes `content`, the page's column under its header; the whole page
    // accepts a dropped package. `open_url` opens an address in the browser.
    InstallPage(QWidget* content, const PageKit& kit, workflow::Install& installs, workflow::Devices& devices,
                workflow::RestoreQueue& queue, workflow::AppIcons& icons, std::function<bool(const QUrl&)> open_url);

    void set_busy(bool busy);
    // Narrow: the guide under the cards instead of beside them.
    void arrange(bool compact);
    std::vector<device::AppRow> selected_rows() const;
    // Whether the system's device service answered: without it, the warning
    // card says what to install; it stays once shown.
    void show_service_state(bool present);
    // The way to Apple's device service: its store page, or where to find it.
    void open_apple_devices();

private:
    void build_warning(QVBoxLayout* column);
    void build_device_card();
    void build_package_card(QWidget* content, const PageKit& kit);
    void build_apps_card();
    void build_guide(QGridLayout* grid, const PageKit& kit);
    void bind();
    void sync_placeholder();
    // What can be used now: nothing while busy; no install or removal without a phone.
    void sync_controls();

    workflow::Jobs& jobs_;
    workflow::Activity& activity_;
    dialogs::Dialogs& dialogs_;
    workflow::Install& installs_;
    workflow::Devices& devices_;
    workflow::RestoreQueue& queue_;
    workflow::AppIcons& icons_;
    const ui_fonts::Fonts& fonts_;
    std::function<bool(const QUrl&)> open_url_;
    bool busy_ = false;
    QWidget* left_ = nullptr;
    QWidget* side_ = nullptr;
    QFrame* guide_ = nullptr;
    QFrame* apple_warning_ = nullptr;
    QComboBox* device_combo_ = nullptr;
    QPushButton* refresh_btn_ = nullptr;
    QLineEdit* ipa_entry_ = nullptr;
    QPushButton* choose_btn_ = nullptr;
    QPushButton* install_btn_ = nullptr;
    QTreeView* table_ = nullptr;
    QLabel* table_empty_ = nullptr;
    QPushButton* apps_refresh_btn_ = nullptr;
    QPushButton* delete_btn_ = nullptr;
};

}  // namespace app
