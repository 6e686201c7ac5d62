// The window's construction and shell: sidebar, status bar, page
// container, page header, cards, navigation, busy state, progress, badges.
#include "ui/app.h"
#include "core/startup_trace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ui/pages/apple_id_page.h"
#include "ui/pages/install_page.h"
#include "ui/pages/library_page.h"
#include "ui/sidebar.h"
#include "ui/status_bar.h"
#include "ui/widgets.h"
#include "device/device_loader.h"
#include "core/error_log.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/text_paths.h"
#include "ui/ui_preferences.h"
#include "ui/ui_close.h"
#include "ui/ui_fonts.h"
#include "ui/ui_focus.h"
#include "ui/ui_keys.h"
#include "device/device.h"
#include "update/updater.h"

namespace app {
namespace {

// Hands the main window's size changes to the window's own relayout.
class ResizeWatcher final : public QObject {
public:
    explicit ResizeWatcher(std::function<void(QObject*, QSize)> on_resize) : on_resize_(std::move(on_resize)) {}

protected:
    // The event is only observed: the base class returns false, so the window still handles its
    // own resize afterwards. The callback also receives the watched object, so it can tell whose
    // size changed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) on_resize_(watched, static_cast<QResizeEvent*>(event)->size());
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(QObject*, QSize)> on_resize_;
};

// What the working layer is built with, from the window's options.
workflow::Controller::Parts working_parts(const Options& options) {
    workflow::Controller::Parts parts;
    parts.store = options.store;
    parts.devices = options.devices;
    parts.support = options.support_endpoint;
    parts.icons_folder = options.icons_folder;
    parts.updates = {options.update_network, options.platform, options.update_launcher, options.updates_folder};
    parts.platform = options.platform;
    parts.system_look = options.system_look;
    parts.open_url = options.open_url ? options.open_url : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return parts;
}

}  // namespace

QString window_title() { return QString("Tarvisk %1 — iPhone App Installer").arg(updater::APP_VERSION); }

// These keys end up in object names through _new_page, for instance "page_cloud" for
// Page::Library, so changing one also changes the name a style sheet or a test would look up.
const char* page_key(Page page) {
    switch (page) {
        case Page::Install: return "install";
        case Page::Library: return "cloud";
        case Page::AppleId: return "apple";
    }
    // Reached only for a value outside the enum, which is treated as the install page.
    return "install";
}

MainWindow::MainWindow(QMainWindow* window_, std::shared_ptr<dialogs::Dialogs> dialogs) : MainWindow(window_, std::move(dialogs), Options()) {}

MainWindow::MainWindow(QMainWindow* window_, std::shared_ptr<dialogs::Dialogs> dialogs, const Options& options)
    : work_(std::move(dialogs), working_parts(options)), root_(window_),
      options_(options),
      clock_(options.motion_clock ? options.motion_clock
                                  : std::shared_ptr<motion_clock::Clock>(motion_clock::event_loop_clock(work_.jobs()))) {
    // The window leaves the screen at once; ending children and joining jobs may take a moment after.
    work_.jobs().lifecycle().on_closing([this] {
        if (root_) root_->hide();
        // A share ends with the first step out: no frame leaves after it,
        // and one on its way is cut off before the jobs are joined.
        if (support_chat_) support_chat_->shut();
    });
    work_.jobs().lifecycle().on_finish([this] {
        if (root_) root_->deleteLater();
    });
    // The installer has taken over: nothing moves on the way out.
    subscriptions_ += work_.updates().handed_over_var.subscribe([this](bool handed_over) {
        if (!handed_over) return;
        clock_->cancel(motion_clock::Timer::Relayout);
        stop_motion();
    });
    window_->setWindowTitle(window_title());
    window_->resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    window_->setMinimumSize(WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);
    window_->setObjectName("main_window");

    work_.activity().say("Подключите iPhone по USB — Tarvisk найдёт его автоматически.");

    auto* central = new QWidget(window_);
    central->setObjectName("central");
    central->setStyleSheet(style_sheet());
    central->setAutoFillBackground(true);
    QPalette palette = central->palette();
    palette.setColor(QPalette::Window, QColor(BG));
    central->setPalette(palette);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    window_->setCentralWidget(central);
    // Read once; from then on only the switch changes it (saving it first).
    try {
        animations_enabled_ = ui_preferences::load_animations_enabled(preferences_file());
    } catch (...) {
        animations_enabled_ = true;  // no data folder: the default
    }
    startup_trace::mark("  window: fonts, style sheet set");
    const PageKit kit = page_kit();
    // The lockup decoded while the program started, else decoded here.
    std::optional<QPixmap> lockup =
        options_.brand_lockup.valid()
            ? _brand_lockup_pixmap(options_.brand_lockup.get())
            : _load_brand_lockup(BRAND_LOCKUP_WIDTH, BRAND_LOCKUP_HEIGHT, options_.platform);
    sidebar_ = new Sidebar(central, kit, work_.apple_id(), animations_enabled_,
                           {[this](Page page, bool by_keyboard) {
                                show_page(page, by_keyboard ? PageFocus::FirstControl : PageFocus::Page);
                            },
                            [this] { toggle_animations(); }},
                           std::move(lockup));
    row->addWidget(sidebar_);
    update_sidebar_device();
    startup_trace::mark("  window: sidebar");
    build_main_area(central);
    startup_trace::mark("  window: main area");

    if (work_.store()) {
        options_.store_available = work_.store()->has_tool();
        if (options_.store_available) work_.apple_id().fill_saved_email();
    }
    // An install refused for an older iOS offers the versions of its App Store app, on the library's page.
    if (options_.store_available) {
        work_.installs().choose_version = [this](const store::FoundApp& app) {
            build_later_pages();
            show_page(Page::Library);
            library_page_->open_versions(app);
        };
        // Its search shows on the library's page, beside the download's Cancel.
        work_.installs().find_fitting_version = [this](const store::FoundApp& app) {
            build_later_pages();
            show_page(Page::Library);
            work_.library().find_fitting_version(app);
        };
    }
    build_pages();
    startup_trace::mark("  window: pages");
    bind_variables();
    startup_trace::mark("  window: bound");

    if (!options_.store_available) work_.apple_id().say_unavailable(STORE_UNAVAILABLE_BADGE);

    show_page(Page::Install);
    work_.devices().schedule_auto_refresh();
    close_filter_ = std::make_unique<ui_close::CloseRedirect>([this] { work_.jobs().close(); });
    window_->installEventFilter(close_filter_.get());
    window_->installEventFilter(new ui_keys::EnterPressesButtons(window_));
    resize_filter_ = std::make_unique<ResizeWatcher>([this](QObject* source, QSize size) { on_root_configure(source, size); });
    window_->installEventFilter(resize_filter_.get());

    // Fully transparent until the fade-in, only where the window can fade.
    const QString platform_name = QGuiApplication::platformName();
    window_alpha_supported_ = platform_name != "wayland" && platform_name != "offscreen" && platform_name != "minimal";
    if (animations_enabled_ && window_alpha_supported_) window_->setWindowOpacity(0.0);
    start_motion(true);
    schedule_reflow();
    startup_trace::mark("  window: rest");
}

MainWindow::~MainWindow() {
    if (root_) {
        root_->removeEventFilter(close_filter_.get());
        root_->removeEventFilter(resize_filter_.get());
    }
}

void MainWindow::bind_variables() {
    subscriptions_ += work_.devices().chosen_var.subscribe([this](const QString&) { update_sidebar_device(); });
    subscriptions_ += work_.devices().details_unread_var.subscribe([this](const QStringList&) { update_sidebar_device(); });
    subscriptions_ += work_.activity().busy_var.subscribe([this](bool busy) { show_busy(busy); });
    subscriptions_ += work_.activity().progress_var.subscribe([this](double percent) { status_bar_->set_progress(percent); });
    subscriptions_ += work_.activity().failed_var.subscribe([this](bool) { sync_status_pills(); });
    subscriptions_ += work_.jobs().closing_var.subscribe([this](bool) {
        clock_->cancel(motion_clock::Timer::Relayout);
        stop_motion();
    });
}

PageKit MainWindow::page_kit() {
    return PageKit{work_.jobs(), work_.activity(), work_.dialogs(), fonts_, options_.platform,
                   options_.store_available, work_.store() != nullptr};
}

void MainWindow::build_pages() {
    const PageKit kit = page_kit();
    QWidget* content =
        new_page(pages_container_, Page::Install, "Установка приложений", "Подключите iPhone, выберите IPA — остальное сделает Tarvisk");
    install_page_ = new InstallPage(content, kit, work_.installs(), work_.devices(), work_.restore(), work_.icons(), [this](const QUrl& url) { return work_.open_url(url); });
    startup_trace::mark("  window: install page");
    if (!options_.build_pages_on_first_visit) build_later_pages();
}

void MainWindow::build_later_pages() {
    if (library_page_) return;
    const PageKit kit = page_kit();
    QWidget* content = new_page(pages_container_, Page::Library, "Медиатека",
                                 "Облачные записи с iPhone и установка отсутствующих приложений по App ID");
    library_page_ = new LibraryPage(content, kit, work_.library(), work_.devices(), work_.installs(), work_.finder(), work_.versions(), work_.restore(), work_.icons(), [this] { show_page(Page::AppleId); });
    startup_trace::mark("  window: library page");
    content = new_page(pages_container_, Page::AppleId, "Apple ID",
                        "Войдите, чтобы загружать ранее полученные приложения из App Store");
    apple_id_page_ = new AppleIdPage(content, kit, work_.apple_id());
    startup_trace::mark("  window: Apple ID page");
    // The pages take the rest of the window's state themselves.
    if (compact_layout_) apple_id_page_->arrange(*compact_layout_);
}

void MainWindow::build_main_area(QWidget* parent) {
    auto* main_area = new QWidget(parent);
    main_area->setObjectName("main_area");
    parent->layout()->addWidget(main_area);
    auto* column = new QVBoxLayout(main_area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pages_container_ = new QWidget(main_area);
    pages_container_->setObjectName("pages_container");
    auto* stack = new QGridLayout(pages_container_);
    stack->setContentsMargins(24, 24, 24, 24);
    column->addWidget(pages_container_, 1);

    status_bar_ = new StatusBar(main_area, work_.jobs(), work_.activity(), animations_enabled_);
    column->addWidget(status_bar_);
}

ui_scroll::VerticalScrollFrame* MainWindow::scroll_page(QWidget* area) {
    ui_scroll::Options options;
    options.backdrop_color = BG;
    // A thumb that can be seen (3:1) against the page, darker still under the mouse.
    options.scrollbar_handle_color = CONTROL_BORDER;
    options.scrollbar_handle_hover_color = TEXT2;
    options.max_content_width = MAX_CONTENT_WIDTH;
    auto* page = new ui_scroll::VerticalScrollFrame(area, options);
    // The page is no stop of its own for Tab (it would show nothing); it
    // still holds the keyboard while the control that had it is disabled.
    page->setFocusPolicy(Qt::NoFocus);
    static_cast<QGridLayout*>(area->layout())->addWidget(page, 0, 0);
    page->hide();
    auto* column = new QVBoxLayout(page->content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return page;
}

QWidget* MainWindow::page_header(QWidget* page, const QString& title, const QString& subtitle) {
    auto* header = new QWidget(page);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 16);
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(make_label(header, title, TEXT, fonts_.title, "page_title"));
    texts->addWidget(make_label(header, subtitle, TEXT2, fonts_.small, "page_subtitle"));
    row->addLayout(texts, 1);
    auto* support = make_button(header, "Поддержка", "support", ui_fonts::font(12, true), 104, 30, "support_btn");
    support->setAccessibleDescription("Открыть чат с поддержкой Tarvisk");
    QObject::connect(support, &QPushButton::clicked, support, work_.jobs().guarded([this] { open_support_chat(); }));
    row->addWidget(support, 0, Qt::AlignVCenter);
    auto* pill = new QFrame(header);
    pill->setProperty("kind", "pill");
    auto* pill_row = new QHBoxLayout(pill);
    pill_row->setContentsMargins(12, 8, 12, 8);
    auto* state = make_label(pill, {}, SUCCESS, ui_fonts::font(10), "status_pill");
    // As wide as its longest text from the start: a new state never moves
    // the header's buttons beside it.
    int widest = 0;
    for (const SystemState s : {SystemState::Ready, SystemState::Busy, SystemState::NoDevice, SystemState::Failed})
        widest = std::max(widest, state->fontMetrics().horizontalAdvance(QString::fromUtf8(pill_text(s).first)));
    state->setFixedWidth(widest + 2);
    state->setAlignment(Qt::AlignCenter);
    status_pills_.push_back(state);
    pill_row->addWidget(state);
    row->addWidget(pill, 0, Qt::AlignVCenter);
    page->layout()->addWidget(header);
    sync_status_pills();
    return header;
}

QWidget* MainWindow::new_page(QWidget* area, Page key, const QString& title, const QString& subtitle) {
    auto* page = scroll_page(area);
    page->setObjectName(QString("page_") + page_key(key));
    page->setAccessibleName(title);  // a screen reader names the page it scrolls
    pages_[key] = page;
    page_headers_[key] = page_header(page->content(), title, subtitle);
    return page->content();
}

void MainWindow::show_page(Page name, PageFocus focus) {
    if (!pages_.count(name)) build_later_pages();
    if (name == current_page_ || !pages_.count(name)) return;
    clock_->cancel(motion_clock::Timer::PageSlide);
    auto* target = pages_[name];
    // A control of the page going away that had the keyboard (a page's own
    // button leading to another page) hands it to the page that comes, not
    // to whatever Qt finds next in the chain. A click on the navigation
    // leaves the keyboard on the page that comes, not on an entry the user
    // no longer looks at.
    QWidget* focused = root_ ? root_->focusWidget() : nullptr;
    bool focus_leaving = focus == PageFocus::Page && focused && sidebar_ && sidebar_->isAncestorOf(focused);
    target->show();
    for (auto& [key, page] : pages_) {
        if (key == name) continue;
        focus_leaving = focus_leaving || (focused && page->isAncestorOf(focused));
        page->hide();
        page->set_scroll_active(false);
    }
    current_page_ = name;
    target->raise();
    target->set_scroll_active(true);
    if (focus_leaving && focus == PageFocus::Page) {
        target->setFocus(Qt::MouseFocusReason);
    } else if (focus_leaving) {
        QWidget* landing = ui_focus::first_usable(target->content(), page_headers_[name]);
        (landing ? landing : static_cast<QWidget*>(target))->setFocus(Qt::OtherFocusReason);
    }
    sidebar_->set_active(name);
    if (animations_enabled_ && !work_.jobs().closing()) slide_page_step(name, 0);
}




void MainWindow::check_apple_service() { work_.devices().check_service(); }

void MainWindow::update_sidebar_device() {
    sync_status_pills();
    const auto udid = work_.devices().selected_udid();
    const device::DeviceInfo* found = nullptr;
    if (udid)
        for (const auto& d : work_.devices().found())
            if (d.udid == *udid) found = &d;
    if (!found) {
        // Where a wide font leaves no room for the whole line, the short one, not a cut.
        sidebar_->show_device("iPhone не подключён", "Подключите по USB", "Нет iPhone");
        return;
    }
    const bool named = found->name && !found->name->isEmpty() && *found->name != found->udid;
    const auto details = work_.devices().details_of(found->udid);
    const bool unread = work_.devices().details_unread_var.get().contains(found->udid);
    sidebar_->show_device(named ? *found->name : QString("iPhone подключён"),
                          details && !details->first.isEmpty() && !details->second.isEmpty()
                              ? QString("● Подключён · %1 · iOS %2").arg(details->first, details->second)
                          : unread ? QString("● Подключён · модель не прочитана")
                                   : QString("● Подключён · модель уточняется"));
}


}  // namespace app
