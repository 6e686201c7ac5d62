#pragma once
// The shell over the working layer: the main window with the sidebar, the
// status bar and the pages it composes, the page headers, the busy state, the
// responsive layout and the window's motion; and the program's entry, app::main.

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/assets.h"
#include "ui/motion_clock.h"
#include "ui/pages/page_kit.h"
#include "ui/palette.h"
#include "ui/style.h"
#include "ui/qt_dialogs.h"
#include "features/controller.h"
#include "core/platform.h"
#include "core/system_look.h"
#include "ui/ui_fonts.h"
#include "ui/ui_scroll.h"
#include "ui/pages/support_chat.h"
#include "update/updater.h"

namespace app {

class InstallPage;
class Sidebar;
class StatusBar;
class LibraryPage;
class AppleIdPage;

inline constexpr int WINDOW_WIDTH = 1260;
inline constexpr int WINDOW_HEIGHT = 820;
inline constexpr int WINDOW_MIN_WIDTH = 1100;
inline constexpr int WINDOW_MIN_HEIGHT = 700;

// What the pill beside every page title says about the program.
enum class SystemState { Ready, Busy, NoDevice, Failed };
// The pill's words and colour for a state.
std::pair<const char*, const char*> pill_text(SystemState state);

QString window_title();

struct Options {
    bool store_available = false;
    // The App Store component; when given, it is available.
    std::shared_ptr<store::Store> store;
    // The device library's service, which the loader fills after the first
    // frame; none: no library, every phone operation fails with its sentence.
    std::shared_ptr<device::Service> devices;
    // Where the animations preference lives; empty: the data folder's file.
    std::filesystem::path preferences_file;
    platform::Platform platform = platform::host();
    // How the device service's trouble is looked into; none: this system's.
    std::shared_ptr<system_look::SystemLook> system_look;
    // Updates: tests point these at a local host and a scratch folder.
    updater::Network update_network;
    std::optional<updater::Launcher> update_launcher;
    std::filesystem::path updates_folder;  // empty: the data folder's updates/
    // Where apps' pictures are kept between runs; empty: only while running.
    std::filesystem::path icons_folder;
    // The library and Apple ID pages are built when first shown, not with the
    // window: the first frame then builds and styles only what it shows.
    bool build_pages_on_first_visit = false;
    // The support server; app::main resolves it before the window is built.
    support_chat::Endpoint support_endpoint{support_chat::PRODUCTION_API_BASE, {}};
    // When the window's motion and relayout step next; none: window timers.
    std::shared_ptr<motion_clock::Clock> motion_clock;
    // The sidebar's lockup at the box's size and the screen's pixel ratio,
    // being decoded on a thread of its own (app::main starts it with Qt);
    // without it the sidebar decodes its own.
    std::shared_future<QImage> brand_lockup;
    // Opens an address in the browser or a folder in the file manager; none: the desktop's.
    std::function<bool(const QUrl&)> open_url;
};

// The main window over the working layer it owns: the controllers are a
// member, and the window binds to what they publish. It composes the Qt
// window it is given rather than being one: Qt deletes that widget on the way
// out (deleteLater), while the controllers must outlive it until every job
// is joined.
class MainWindow {
    // Declared before every other member, so it is built first and goes
    // last: its lifecycle joins the jobs after the window's parts are gone.
    workflow::Controller work_;

public:
    MainWindow(QMainWindow* window, std::shared_ptr<dialogs::Dialogs> dialogs);
    MainWindow(QMainWindow* window, std::shared_ptr<dialogs::Dialogs> dialogs, const Options& options);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The working layer: devices, installs, the library, the Apple ID, updates.
    workflow::Controller& work() { return work_; }
    const workflow::Controller& work() const { return work_; }

    SystemState system_state() const;
    // Where the keyboard goes when it was on the page that goes away: its
    // first control for a keyboard user; the page itself after a click, so
    // no control shows a ring the mouse did not put there.
    enum class PageFocus { FirstControl, Page };
    void show_page(Page page, PageFocus focus = PageFocus::FirstControl);
    std::optional<Page> current_page() const { return current_page_; }

    // Responsive layout: below this page-area width the pages stack their parts.
    static constexpr int COMPACT_WIDTH = 950;
    // A resize is laid out this long after the last one.
    static constexpr int RELAYOUT_DEBOUNCE_MS = 120;
    // Lays the window out for its size now (a resize asks for it after the debounce).
    void relayout();
    // The arrangement in use: compact below COMPACT_WIDTH; none before the first layout.
    std::optional<bool> compact_layout() const { return compact_layout_; }

    // Motion that follows the animations preference.
    void animate_window_in();
    // Whether the platform shows the window's fade (found out by the first one).
    bool window_fades() const { return window_alpha_supported_; }
    // Where a page stands relative to its resting place.
    int page_offset(Page page) const;
    // Some motion has its next step armed.
    bool moving() const;

    // The support chat, made 400 ms after start, or at once when a header
    // button asks for it sooner; the header buttons open it.
    void build_support_chat();
    void open_support_chat();
    // The chat once built; none before.
    support_chat::SupportChat* support_chat() const { return support_chat_.get(); }

    // The device service's check, run after start; its answer goes to the install page.
    void check_apple_service();

    QMainWindow* window() const { return static_cast<QMainWindow*>(root_.data()); }
    bool store_available() const { return options_.store_available; }

    // Whether the window moves (the animations preference, as the sidebar's switch last set it).
    bool animations_enabled() const { return animations_enabled_; }

private:
    // The Qt window composed; Qt deletes it on the way out.
    QPointer<QWidget> root_;
    bool animations_enabled_ = true;
    std::unique_ptr<support_chat::SupportChat> support_chat_;
    void update_sidebar_device();
    QWidget* page_header(QWidget* page, const QString& title, const QString& subtitle);
    void sync_status_pills();
    ui_scroll::VerticalScrollFrame* scroll_page(QWidget* area);
    // A registered, scrolling page with its header; returns where its content goes.
    QWidget* new_page(QWidget* area, Page page, const QString& title, const QString& subtitle);
    void on_root_configure(QObject* source, QSize size);
    void schedule_reflow();
    void set_compact_layout(bool compact);
    // The page area's width inside its margins.
    int pages_width() const;
    void start_motion(bool initial = false);
    void fade_step(int step);
    void ambient_motion_tick();
    void slide_page_step(Page page, int step);
    void stop_motion();
    void toggle_animations();
    std::filesystem::path preferences_file() const;

    std::optional<bool> compact_layout_;
    bool window_alpha_supported_ = false;
    double motion_phase_ = 0.0;
    std::vector<QPointer<QLabel>> status_pills_;
    QSize last_root_size_{0, 0};
    bool reflow_running_ = false;
    ui_fonts::Fonts fonts_;
    std::map<Page, ui_scroll::VerticalScrollFrame*> pages_;
    std::map<Page, QWidget*> page_headers_;
    std::optional<Page> current_page_;
    QWidget* pages_container_ = nullptr;
    void build_main_area(QWidget* parent);
    PageKit page_kit();
    void build_pages();
    // The library and Apple ID pages, when the window needs them.
    void build_later_pages();
    void bind_variables();
    // The busy state as the window shows it: controls, pill, progress line, keyboard.
    void show_busy(bool busy);
    void keep_focus_through_busy(bool busy, QWidget* focused);
    QPointer<QWidget> focus_before_busy_;
    Sidebar* sidebar_ = nullptr;
    StatusBar* status_bar_ = nullptr;
    InstallPage* install_page_ = nullptr;
    LibraryPage* library_page_ = nullptr;
    AppleIdPage* apple_id_page_ = nullptr;

    Options options_;
    // When the motion and the relayout step next (Options::motion_clock).
    std::shared_ptr<motion_clock::Clock> clock_;
    std::unique_ptr<QObject> close_filter_, resize_filter_;
    // What the window follows of the working layer; ends before the window's parts go.
    observable::Subscriptions subscriptions_;
};


// Loads the device component into `into`; on failure shows the start-up
// error box (over `over` when the window is up) and returns false: the
// program then ends with status 1.
bool load_device_module(const QString& path, device::Service& into, dialogs::Dialogs& dialogs, QWidget* over = nullptr);

// The program's entry: returns the exit status once the window is gone.
int main(int argc, char** argv);

// Ends the process at once with `status`: running jobs are abandoned, not
// waited for, and nothing they hold is torn down under them.
[[noreturn]] void exit_process(int status);

}  // namespace app
