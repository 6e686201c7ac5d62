// The library page: banner, search over the cloud records, the table and
// the action row with the download's progress under it.
#include "ui/pages/library_page.h"

#include "ui/pages/queue_panel.h"
#include "ui/pages/store_search_dialog.h"
#include "ui/pages/versions_dialog.h"
#include "features/fitting_version.h"

#include <QCheckBox>

#include <algorithm>

#include <QCursor>
#include <QMenu>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/style.h"
#include "ui/apps_table.h"
#include "ui/widgets.h"
#include "ui/palette.h"
#include "ui/ui_focus.h"
#include "ui/ui_keys.h"

namespace app {

LibraryPage::LibraryPage(QWidget* content, const PageKit& kit, workflow::Library& library, workflow::Devices& devices,
                         workflow::Install& installs, workflow::AppFinder& finder, workflow::AppVersions& versions,
                         workflow::RestoreQueue& restore, workflow::AppIcons& icons, std::function<void()> open_apple_id)
    : QWidget(content), jobs_(kit.jobs), activity_(kit.activity), dialogs_(kit.dialogs), library_(library), devices_(devices), installs_(installs), finder_(finder), versions_(versions), restore_(restore), fonts_(kit.fonts), store_available_(kit.store_available), store_present_(kit.store_present) {
    setObjectName("library_page");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    static_cast<QVBoxLayout*>(content->layout())->addWidget(this, 1);
    open_apple_id_ = std::move(open_apple_id);
    build_banner(column, open_apple_id_);

    auto* body = make_card(this, fonts_.card, "Сохранено на этом iPhone",
                           "Tarvisk ищет все placeholder-записи iOS. Полностью удалённые записи добавляются по App ID.",
                           true);
    auto* card_column = new QVBoxLayout(body);
    card_column->setContentsMargins(0, 0, 0, 0);
    card_column->setSpacing(12);
    build_search(card_column, body);
    const auto noted = make_noted_table(body, "cloud_tree", "Облачные приложения", "cloud_tree_empty");
    table_ = noted.table;
    follow_icons(jobs_, icons, table_);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { sync_install_label(); });
    restore_.items_var.subscribe(this, [this](const std::vector<workflow::RestoreItem>& items) {
        std::map<QString, apps_table::AppRowsModel::RowState> states;
        const auto shown_phone = devices_.selected_udid();
        for (const auto& item : items)
            if (!item.bundle_id.isEmpty() && shown_phone == item.udid)
                states[item.bundle_id] = {workflow::step_text(item), item.failure.isEmpty() ? workflow::step_text(item) : item.failure,
                                          item.step == workflow::RestoreStep::Failed};
        if (auto* model = apps_table::model_of(table_)) model->set_states(std::move(states));
        show_running_row(items);
        // A queue under way takes more rows even while busy; its end is the busy state's end, which enables all.
        if (restore_.active()) set_busy(activity_.busy());
    });
    // A row's own menu (the mouse's right button, or the keyboard's menu key).
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, jobs_.guarded([this] { offer_row_menu(); }));
    table_empty_ = noted.note;
    card_column->addWidget(noted.area, 1);
    build_actions(card_column, body);
    build_progress(card_column, body, kit);

    count_var_.set("Показано: 0");
    devices_.cloud_apps_var.subscribe(this, [this](const std::vector<device::AppRow>&) {
        folded_rows_.reset();
        apply_filter();
    });
    devices_.chosen_var.subscribe(this, [this](const QString&) { apply_filter(); });
    // A page built after start-up comes up in the state the window is in. Without
    // the tool the missing actions are explained calmly (the tampering message
    // stays for a real mismatch); without the store at all they are only off.
    if (!store_available_) disable_store(store_present_);
    set_busy(activity_.busy());
    // The counter's "из N" once a list has come, even an empty one.
    if (devices_.cloud_list_read()) apply_filter();
    else sync_placeholder(0, 0);
}

void LibraryPage::build_banner(QVBoxLayout* column, std::function<void()> open_apple_id) {
    auto* banner = new QFrame(this);
    banner->setProperty("kind", "banner");
    auto* banner_row = new QHBoxLayout(banner);
    banner_row->setContentsMargins(12, 12, 12, 12);
    banner_row->setSpacing(0);
    auto* glyph = make_label(banner, "☁", ACCENT, ui_fonts::font(22));
    glyph->setFixedWidth(46);
    banner_row->addWidget(glyph);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(make_label(banner, "Облачные приложения", TEXT, ui_fonts::font(16, true)));
    auto* explanation = make_label(banner,
                                   "iPhone показывает только сохранённые на нём облачные записи — это не полная история "
                                   "покупок. Если приложения нет ниже, установите его по ссылке или App ID.",
                                   TEXT2, ui_fonts::font(10));
    wrap_label(explanation);
    texts->addWidget(explanation);
    banner_row->addLayout(texts, 1);
    banner_row->addSpacing(12);
    find_btn_ = make_button(banner, "Найти в App Store", "banner", fonts_.button_bold, 160, 34, "find_in_store_btn");
    on_click(jobs_, find_btn_, [this] { open_store_search(); });
    banner_row->addWidget(find_btn_, 0, Qt::AlignVCenter);
    banner_row->addSpacing(8);
    auto* open_apple = make_button(banner, "Открыть Apple ID", "banner", fonts_.button_bold, 135, 34, "open_apple_btn");
    on_click(jobs_, open_apple, std::move(open_apple_id));
    banner_row->addWidget(open_apple, 0, Qt::AlignVCenter);
    column->addWidget(banner);
    no_tool_note_ = make_label(this, STORE_NO_TOOL_TEXT, TEXT2, ui_fonts::font(11), "cloud_no_tool_note");
    keep_wrapped_height(no_tool_note_);
    no_tool_note_->setContentsMargins(4, 10, 4, 0);
    no_tool_note_->hide();
    column->addWidget(no_tool_note_);
    column->addSpacing(12);
}

void LibraryPage::build_search(QVBoxLayout* column, QWidget* body) {
    auto* search_row = new QHBoxLayout;
    search_row->setSpacing(8);
    search_entry_ = new QLineEdit(body);
    search_entry_->setObjectName("cloud_search_entry");
    search_entry_->setAccessibleName("Поиск в медиатеке");
    search_entry_->setFixedHeight(38);
    search_entry_->setFont(fonts_.body);
    search_entry_->setPlaceholderText("Поиск по названию, Bundle ID или версии…");
    set_field_texts(search_entry_, TEXT, TEXT3);
    search_row->addWidget(search_entry_, 1);
    auto* count_label = make_label(body, {}, TEXT3, ui_fonts::font(10), "cloud_count_label");
    count_label->setFixedWidth(115);
    search_row->addWidget(count_label);
    auto* clear = make_button(body, "Очистить", "secondary", fonts_.button, 82, 38, "cloud_clear_btn");
    on_click(jobs_, clear, [this] { clear_search(); });
    search_row->addWidget(clear);
    auto* all = make_button(body, "Выбрать все", "secondary", fonts_.button, 104, 38, "cloud_select_all_btn");
    on_click(jobs_, all, [this] { table_->selectAll(); });
    search_row->addWidget(all);
    column->addLayout(search_row);
    search_entry_->installEventFilter(
        new ui_keys::KeyAction(search_entry_, Qt::Key_Escape, jobs_.guarded([this] { clear_search(); })));
    bind_field(search_var_, search_entry_, [this](const QString& text) { search_var_.set(text); });
    bind_label(count_var_, count_label);
    search_var_.subscribe(this, [this](const QString&) { apply_filter(); });
}

void LibraryPage::build_actions(QVBoxLayout* column, QWidget* body) {
    actions_ = new QWidget(body);
    actions_->setObjectName("cloud_actions");
    refresh_btn_ = make_button(actions_, "Обновить медиатеку", "secondary", fonts_.button, 170, 38, "cloud_refresh_btn");
    manual_btn_ = make_button(actions_, "Нет в списке? По App ID", "secondary", fonts_.button, 190, 38, "cloud_manual_btn");
    download_btn_ = make_button(actions_, "Скачать IPA на ПК", "secondary", fonts_.button_bold, 180, 38, "cloud_download_btn");
    install_btn_ =
        make_button(actions_, "Скачать и установить  →", "primary", fonts_.button_bold, 210, 38, "cloud_install_btn");
    // One row at every width the window takes: the least leaves the four buttons room.
    auto* row = new QHBoxLayout(actions_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(refresh_btn_);
    row->addWidget(manual_btn_);
    row->addStretch(1);
    row->addWidget(download_btn_);
    row->addWidget(install_btn_);
    column->addWidget(actions_);
    auto& library = library_;
    on_click(jobs_, refresh_btn_, [&library] { library.refresh(); });
    on_click(jobs_, install_btn_, [this, &library] { library.download_install_selected(selected_rows()); });
    on_click(jobs_, manual_btn_, [&library] { library.download_install_by_app_id(); });
    on_click(jobs_, download_btn_, [this, &library] { library.export_selected(selected_rows()); });
}

void LibraryPage::build_progress(QVBoxLayout* column, QWidget* body, const PageKit& kit) {
    // Under the buttons that start it: how far the download is, and a way to stop it.
    auto* download_row = new QWidget(body);
    download_row->setObjectName("cloud_download_row");
    auto* download_layout = new QHBoxLayout(download_row);
    download_layout->setContentsMargins(0, 0, 0, 0);
    download_layout->setSpacing(8);
    auto* download_label = make_label(download_row, {}, TEXT2, ui_fonts::font(11), "download_progress_label");
    download_label->setAccessibleName("Ход загрузки");
    download_layout->addWidget(download_label, 1);
    // While a fitting version is looked for: whether the versions it fetched whole stay in the downloads folder.
    auto* keep = new QCheckBox("Оставить проверенные версии", download_row);
    keep->setObjectName("keep_checked_versions");
    keep->setFont(ui_fonts::font(10));
    keep->setAccessibleName("Оставить проверенные версии в папке загрузок");
    keep->setToolTip("Пакеты версий, скачанные целиком при поиске, останутся в папке загрузок");
    keep->hide();
    download_layout->addWidget(keep);
    auto& fitting = library_.fitting();
    connect(keep, &QCheckBox::toggled, this, [&fitting](bool on) { fitting.keep_packages(on); });
    fitting.active_var.subscribe(keep, [keep, &fitting](bool on) {
        if (!on) ui_focus::park_before_leaving(keep);
        keep->setChecked(fitting.keep_packages_var.get());
        keep->setVisible(on);
    });
    auto* cancel = make_button(download_row, "Отменить загрузку", "secondary", fonts_.button, 170, 32, "cancel_download_btn");
    auto& library = library_;
    on_click(jobs_, cancel, [&library] { library.cancel_download(); });
    download_layout->addWidget(cancel);
    download_row->hide();
    bind_label(library.download_text_var, download_label);
    library.downloading_var.subscribe(download_row, [download_row](bool on) {
        if (!on) ui_focus::park_before_leaving(download_row);
        download_row->setVisible(on);
    });
    auto* progress_label = make_label(body, {}, TEXT2, ui_fonts::font(11), "cloud_install_progress_label");
    progress_label->setAccessibleName("Ход установки");
    progress_label->hide();
    // The download's line and then its install's, or a queue's line, share one place, there from the start.
    auto* queue_line = queue_line_place(body, kit, restore_, "cloud_queue", {download_row, progress_label});
    column->addWidget(reserved_slot(body, "cloud_progress_slot", {download_row, progress_label, queue_line}));
    follow_install_progress(installs_, progress_label, workflow::InstallOrigin::Library);
}

void LibraryPage::disable_store(bool explain) {
    store_available_ = false;
    for (QWidget* w : std::initializer_list<QWidget*>{install_btn_, manual_btn_, download_btn_, find_btn_})
        w->setEnabled(false);
    no_tool_note_->setVisible(explain);
}

void LibraryPage::set_busy(bool busy) {
    ui_focus::set_enabled_in_place(refresh_btn_, !busy);
    for (QWidget* w : std::initializer_list<QWidget*>{manual_btn_, download_btn_, find_btn_})
        ui_focus::set_enabled_in_place(w, !busy && store_available_);
    // A running queue takes more rows. Never off for a moment: a control
    // turned off hands the keyboard on.
    ui_focus::set_enabled_in_place(install_btn_, (!busy || restore_.active()) && store_available_);
}

void LibraryPage::open_store_search() {
    if (activity_.busy() || !store_available_) return;
    auto* dialog = new StoreSearchDialog(window(), finder_, library_, jobs_, fonts_,
                                         [this](const store::FoundApp& app) { open_versions(app); }, open_apple_id_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void LibraryPage::offer_row_menu() {
    const auto rows = selected_rows();
    if (rows.empty()) return;
    // A row of the queue has its own Cancel or Retry, while the queue keeps the window busy too.
    const auto shown_phone = devices_.selected_udid();
    for (const auto& item : restore_.items_var.get())
        if (item.bundle_id == rows.front().bundle_id && item.udid == shown_phone &&
            offer_queue_row_menu(table_, restore_, item))
            return;
    if (!store_available_ || activity_.busy()) return;
    QMenu menu(table_);
    menu.setObjectName("cloud_row_menu");
    QAction* versions = menu.addAction("Выбрать версию…");
    if (menu.exec(QCursor::pos()) == versions)
        library_.app_of_row(rows.front(), [this](const store::FoundApp& app) { open_versions(app); });
}

void LibraryPage::open_versions(const store::FoundApp& app) {
    if (activity_.busy() || !store_available_) return;
    auto* dialog = new VersionsDialog(window(), versions_, library_, jobs_, fonts_, app, open_apple_id_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void LibraryPage::sync_install_label() {
    const auto count = selected_rows().size();
    // The count takes the arrow's place, so the label keeps the button's width.
    install_btn_->setText(count > 1 ? QString("Скачать и установить (%1)").arg(count) : QString("Скачать и установить  →"));
}

void LibraryPage::show_running_row(const std::vector<workflow::RestoreItem>& items) {
    const auto running = std::find_if(items.begin(), items.end(), [](const workflow::RestoreItem& item) {
        return item.step == workflow::RestoreStep::Downloading || item.step == workflow::RestoreStep::Installing;
    });
    // Once as each app's turn comes: between turns the table is the user's to scroll.
    if (running == items.end() || running->bundle_id.isEmpty() || running->id == running_shown_) return;
    running_shown_ = running->id;
    const auto* model = apps_table::model_of(table_);
    if (!model) return;
    const auto& rows = model->rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].bundle_id == running->bundle_id)
            return table_->scrollTo(model->index(static_cast<int>(i), 0), QAbstractItemView::EnsureVisible);
}

std::vector<device::AppRow> LibraryPage::selected_rows() const { return apps_table::selected_rows(table_); }

void LibraryPage::apply_filter() {
    const auto& all = devices_.cloud_apps_var.get();
    if (!folded_rows_) folded_rows_ = std::make_unique<app_search::FoldedRows>(all);
    const auto indices = folded_rows_->matching(search_var_.get());
    std::vector<device::AppRow> shown;
    shown.reserve(indices.size());
    for (auto i : indices) shown.push_back(all[i]);
    apps_table::replace_rows(table_, shown);
    count_var_.set(QString("Показано: %1 из %2").arg(indices.size()).arg(all.size()));
    sync_placeholder(indices.size(), all.size());
}

void LibraryPage::sync_placeholder(std::size_t shown, std::size_t all) {
    table_empty_->setVisible(shown == 0);
    if (shown > 0) return;
    if (all > 0)
        table_empty_->setText(QString("Ничего не найдено по запросу «%1».").arg(search_var_.get().trimmed()));
    else if (!devices_.selected_udid())
        table_empty_->setText("iPhone не подключён — подключите его и нажмите «Обновить медиатеку».");
    else
        table_empty_->setText("На этом iPhone нет облачных записей. Приложение можно установить по App ID.");
}

void LibraryPage::clear_search() {
    search_var_.set(QString());
    search_entry_->setFocus();
}

}  // namespace app
