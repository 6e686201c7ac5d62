#pragma once
// The controller's visual layer: the main window, its palette, the sidebar,
// the status bar and the three pages, on top of the working layer; and the
// program's entry, app::main.

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractButton>
#include <QMainWindow>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTreeView>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "qt_dialogs.h"
#include "workflow.h"
#include "app_search.h"
#include "platform.h"
#include "ui_scroll.h"
#include "support_chat.h"
#include "updater.h"

class QVBoxLayout;

namespace app {

// The window's pages, in the navigation's order.
enum class Page { Install, Library, AppleId };
// The page's name in object names: "page_install", "nav_cloud", "nav_apple".
const char* page_key(Page page);


// Palette: every colour that matters is set from these.
inline constexpr const char* BG = "#F3F7F4";
inline constexpr const char* SIDEBAR = "#FFFFFF";
inline constexpr const char* CARD = "#FFFFFF";
inline constexpr const char* CARD_ALT = "#F0F6F2";
inline constexpr const char* FIELD = "#F4F8F5";
inline constexpr const char* FIELD_HOVER = "#E3EFE7";
inline constexpr const char* LINE = "#D8E4DC";
// Dark enough for white text on it and for green text on the light backgrounds (WCAG AA).
inline constexpr const char* ACCENT = "#15803A";
inline constexpr const char* ACCENT_HOVER = "#116A30";
inline constexpr const char* ACCENT_DARK = "#E7F5EB";
inline constexpr const char* TEXT = "#14231B";
inline constexpr const char* TEXT2 = "#4B5A51";
inline constexpr const char* TEXT3 = "#5F6D65";
inline constexpr const char* SUCCESS = "#15803A";
inline constexpr const char* WARNING = "#8F5E14";
inline constexpr const char* DELETE = "#C63C3C";
inline constexpr const char* DELETE_HOVER = "#A82F2F";
inline constexpr const char* ON_ACCENT = "#FFFFFF";
inline constexpr const char* HOVER_SOFT = "#DCEBE1";
inline constexpr const char* ACCENT_BORDER = "#B7DFC3";
inline constexpr const char* ACCENT_TEXT = "#14663A";
inline constexpr const char* ACCENT_SOFT_HOVER = "#D3EBDA";
inline constexpr const char* WARNING_BG = "#FBF1DE";
inline constexpr const char* DOT_BUSY = "#8FD3A4";
inline constexpr const char* DOT_IDLE = "#B9E4C6";
inline constexpr const char* LOGO_PULSE = "#2ECC63";
// The two literals outside the palette.
inline constexpr const char* WARNING_CARD_BORDER = "#E4C98A";
inline constexpr const char* DELETE_TEXT = "#FFFFFF";
// The edge of a control whose fill is close to what is behind it: 3:1 against the light backgrounds.
inline constexpr const char* CONTROL_BORDER = "#7F9285";

inline constexpr int WINDOW_WIDTH = 1260;
inline constexpr int WINDOW_HEIGHT = 820;
inline constexpr int WINDOW_MIN_WIDTH = 1100;
inline constexpr int WINDOW_MIN_HEIGHT = 700;
inline constexpr int WINDOW_ICON_SIZE_PX = 256;
inline constexpr int SIDEBAR_WIDTH = 230;
inline constexpr int MAX_CONTENT_WIDTH = 1240;
inline constexpr double PROGRESS_WAITING_SLIVER = 0.14;

// What the pill beside every page title says about the program.
enum class SystemState { Ready, Busy, NoDevice, Failed };

inline constexpr const char* STORE_UNAVAILABLE_BADGE = "Apple ID: модуль App Store недоступен";
// A build without an App Store tool (none pinned for this platform, or none shipped).
inline constexpr const char* STORE_NO_TOOL_TEXT = "Загрузка из App Store недоступна: в этой сборке нет ipatool.";

QString window_title();

// Sets the scaled brand icon on the window and every later window, then the
// .ico file where the system uses it; each step ignores its own failure.
void _apply_window_icon(QMainWindow* window, platform::Platform p = platform::host());

// The brand images; nothing on macOS or on any failure.
std::optional<QPixmap> _load_brand_lockup(int width, int height, platform::Platform p = platform::host());
std::optional<QPixmap> _load_icloud_icon(int size, platform::Platform p = platform::host());
// A picture of `logical` size from larger artwork, sharp at the screen's pixel ratio.
QPixmap sharp_pixmap(const QImage& image, QSize logical);
// The lock-up's size for a box: scaled by the smaller ratio, at least 1 px a side.
QSize lockup_size(QSize image, int width, int height);

// The status-bar dot: a circle we paint, since Qt has no such widget.
class StatusDot final : public QWidget {
public:
    explicit StatusDot(QWidget* parent);
    void set_color(const QString& color);
    QString color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString color_;
};

// The "Плавные анимации" switch: a painted track and knob in the palette.
class AnimationSwitch final : public QAbstractButton {
public:
    explicit AnimationSwitch(QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    static constexpr int TRACK_WIDTH = 34, TRACK_HEIGHT = 18;
};

struct Options {
    bool store_available = false;
    // The App Store component; when given, it is available.
    std::shared_ptr<store::Store> store;
    // Where the animations preference lives; empty: the data folder's file.
    std::filesystem::path preferences_file;
    platform::Platform platform = platform::host();
    // Updates: tests point these at a local host and a scratch folder.
    updater::Network update_network;
    std::optional<updater::Launcher> update_launcher;
    std::filesystem::path updates_folder;  // empty: the data folder's updates/
    // The support server; app::main resolves it before the window is built.
    support_chat::Endpoint support_endpoint{support_chat::PRODUCTION_API_BASE, {}};
};

class App : public workflow::Controller {
public:
    App(QMainWindow* window, std::shared_ptr<dialogs::Dialogs> dialogs);
    App(QMainWindow* window, std::shared_ptr<dialogs::Dialogs> dialogs, const Options& options);
    ~App() override;

    // Working-layer hooks.
    void _set_busy(bool busy, std::optional<QString> status = std::nullopt) override;
    void _set_progress(double percent) override;
    void _set_login_badge(workflow::SignIn state, std::optional<QString> text = std::nullopt);
    void _update_sidebar_device() override;
    std::vector<device::AppRow> _selected_rows(workflow::AppList list) const override;
    void _on_close() override;

    // Replaces a table's rows, keeping the selected app selected by bundle
    // ID (the later of duplicates), current and scrolled into view; focus
    // never moves.
    void _replace_app_rows(QTreeView* table, const std::vector<device::AppRow>& rows);

    // Shell.
    QWidget* _page_header(QWidget* page, const QString& title, const QString& subtitle);
    SystemState system_state() const;
    void _sync_status_pills();
    void _operation_failed() override;
    std::vector<QPointer<QLabel>> _status_pills;
    bool _last_operation_failed = false;
    ui_scroll::VerticalScrollFrame* _scroll_page(QWidget* area);
    // A registered, scrolling page with its header; returns where its content goes.
    QWidget* _new_page(QWidget* area, Page page, const QString& title, const QString& subtitle);
    QWidget* _card(QWidget* parent, const QString& title, const QString& subtitle = {}, bool expand = false);
    void _show_page(Page page);
    void _apply_nav_state(Page page);
    void _style_treeviews();
    void _cancel_motion_after(QPointer<QTimer>& slot);
    void _register_wrap(QLabel* label);

    // Responsive layout: below this page-area width the pages stack their parts.
    static constexpr int _COMPACT_WIDTH = 950;
    int _reflow_debounce_ms = 120;  // tests stretch it and end the wait themselves
    void _on_root_configure(QObject* source, QSize size);
    void _schedule_reflow();
    void _reflow();
    void _set_compact_layout(bool compact);
    // The page area's width inside its margins.
    int _pages_width() const;
    std::optional<bool> _compact_layout;
    QSize _last_root_size{0, 0};
    bool _reflow_running = false;

    // Install page.
    void _sync_tree_placeholder(QTreeView* table);
    // A package dropped on the page: taken as if chosen with "Выбрать IPA".
    void _ipa_dropped(const QString& path);
    // Library page.
    void _apply_cloud_filter();
    void _clear_cloud_search();
    // Motion that follows the animations preference.
    void _start_motion(bool initial = false);
    void _animate_window_in();
    void _fade_step(int step);
    void _ambient_motion_tick();
    void _slide_page_step(Page page, int step);
    // Where a page stands relative to its resting place.
    int _page_offset(Page page) const;
    void _paint_letter_tile(const QString& color);
    void _on_status_text_changed();
    void _flash_step(int step);
    void _glide_progress(double start, double target, int step);
    void _stop_motion();
    void _toggle_animations();
    std::filesystem::path _preferences_file() const;
    AnimationSwitch* animations_switch = nullptr;

    // The support chat, made 400 ms after start; the header buttons open it.
    void _build_support_chat();
    void _open_support_chat();
    std::unique_ptr<support_chat::SupportChat> support_chat;

    // Apple ID page and the device-service check.
    void _check_apple_service();
    void _apple_service_checked(bool present);
    void _open_apple_devices();

    QMainWindow* window() const { return static_cast<QMainWindow*>(root.data()); }
    bool store_available() const { return options_.store_available; }

    // Opens an address in the browser; tests replace it.
    std::function<bool(const QUrl&)> url_opener;

    // Fonts.
    QFont font, font_small, font_title, font_btn, font_btn_bold, font_card, font_badge;

    // The main window.
    QPointer<QWidget> root;
    bool animations_enabled = true;
    // What the sidebar says of the chosen iPhone; the library's search and its count.
    observable::Value<QString> sidebar_dev_name_var;
    observable::Value<QString> sidebar_dev_detail_var;
    observable::Value<QString> cloud_search_var;
    observable::Value<QString> cloud_count_var;

    // Shell widgets.
    StatusDot* status_dot = nullptr;
    QLabel* status_label = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* login_badge_side = nullptr;
    QLabel* brand_logo = nullptr;
    bool _brand_logo_is_image = false;
    std::map<Page, ui_scroll::VerticalScrollFrame*> _pages;
    std::map<Page, QPushButton*> _nav_buttons;
    std::optional<Page> _current_page;
    QWidget* _pages_container = nullptr;

    // Install page.
    QComboBox* device_combo = nullptr;
    QTreeView* tree = nullptr;
    QFrame* apple_warning = nullptr;
    QPushButton* refresh_btn = nullptr;
    QLineEdit* ipa_entry = nullptr;
    QPushButton* install_btn = nullptr;
    QPushButton* choose_btn = nullptr;
    QLabel* tree_empty = nullptr;
    QPushButton* apps_refresh_btn = nullptr;
    QPushButton* delete_btn = nullptr;
    QWidget* _install_workspace = nullptr;
    QWidget* _install_left = nullptr;
    QFrame* _install_guide = nullptr;

    // Library page.
    QTreeView* cloud_tree = nullptr;
    QLineEdit* cloud_search_entry = nullptr;
    QLabel* cloud_count_label = nullptr;
    QPushButton* cancel_download_btn = nullptr;
    // STORE_NO_TOOL_TEXT on the library and Apple ID pages, shown only in such a build.
    QLabel* cloud_no_tool_note = nullptr;
    QLabel* apple_no_tool_note = nullptr;
    QWidget* _cloud_actions = nullptr;
    QPushButton* cloud_refresh_btn = nullptr;
    QPushButton* cloud_manual_btn = nullptr;
    QPushButton* cloud_install_btn = nullptr;
    QPushButton* cloud_download_btn = nullptr;

    // Apple ID page.
    QLineEdit* email_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    QPushButton* login_btn = nullptr;
    QPushButton* logout_btn = nullptr;
    QLabel* login_badge = nullptr;
    std::optional<QPixmap> _icloud_image;
    QWidget* _apple_columns = nullptr;
    QFrame* _apple_login_card = nullptr;
    QFrame* _apple_trust = nullptr;
    QWidget* _apple_form = nullptr;
    QWidget* _apple_account = nullptr;
    QLabel* _apple_account_initial = nullptr;
    QLabel* _apple_account_name = nullptr;
    QLabel* _apple_account_email = nullptr;

    // Visual state.
    bool _window_alpha_supported = false;
    QPointer<QTimer> _window_fade_after_id, _ambient_after_id, _page_after_id, _status_flash_after_id,
        _progress_after_id, _reflow_after_id;
    double _progress_value = 0.0;
    double _progress_target = 0.0;  // where a glide ends
    bool _progress_has_value = false;
    double _motion_phase = 0.0;

private:
    void build_sidebar(QWidget* parent);
    void build_main_area(QWidget* parent);
    void _build_install_page(QWidget* area);
    void _build_install_guide(QWidget* workspace);
    void _build_cloud_page(QWidget* area);
    void _build_apple_page(QWidget* area);
    void bind_variables();
    void show_progress(double fraction);
    void start_marquee();
    void _arrange_install_workspace(bool compact);
    void _arrange_apple_columns(bool compact);
    // The account in place of the sign-in form while signed in.
    void _build_apple_account(QVBoxLayout* card);
    void _show_apple_account(bool signed_in);
    // Shows the install's progress in `label` while an install started from `origin` runs.
    void follow_install_progress(QLabel* label, workflow::InstallOrigin origin);
    void _keep_focus_through_busy(bool busy, QWidget* focused);
    QPointer<QWidget> _focus_before_busy;
    void _arrange_cloud_actions(bool compact);

    Options options_;
    std::unique_ptr<QObject> close_filter_, resize_filter_;
    QString letter_tile_color_;
    // The library rows folded once per delivery, for fast keystrokes.
    std::unique_ptr<app_search::FoldedRows> folded_cloud_rows_;
};

// The one style sheet of the window, built from the palette.
QString style_sheet();

// Loads the device plug-in; on failure shows the start-up error box and
// returns false (the program then ends with status 1).
bool _load_device_module(const QString& module_path, dialogs::Dialogs& dialogs);

// Qt's own texts (standard buttons, file dialogs) in Russian; false when no translation was found.
bool install_russian_translations(QCoreApplication& application);
// A termination request of the session (SIGTERM, SIGINT, SIGHUP) closes the
// window as its close button would, so the program ends cleanly.
void close_on_termination(QMainWindow* window);

// The program's entry: returns the exit status once the window is gone.
int main(int argc, char** argv);

// Ends the process at once with `status`: running jobs are abandoned, not
// waited for, and nothing they hold is torn down under them.
[[noreturn]] void exit_process(int status);

}  // namespace app
