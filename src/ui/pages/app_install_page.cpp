// The install page: device-service warning, device chooser, package field,
// the installed-apps table with its placeholder, and the guide panel.
#include <QGridLayout>
#include <array>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app.h"
#include "app_drop.h"
#include "app_table.h"
#include "app_widgets.h"
#include "ui_fonts.h"

namespace app {

// Builds the install page and holds the table helpers that the library page uses too. The page is
// a two-column grid: warning, device chooser, package field and installed apps on the left, the
// static guide on the right. A dropped package goes through _ipa_dropped into ipa_var, unless the
// app is busy. Fresh rows for either table go through _replace_app_rows, which restores the
// selection by bundle ID and then lets _sync_tree_placeholder show or hide the empty-table text.
// _selected_rows reads the selection back from the table that matches the requested list.
void App::_build_install_page(QWidget* area) {
    QWidget* content = _new_page(area, Page::Install, "Установка приложений", "Подключите iPhone, выберите IPA — остальное сделает Tarvisk");

    _install_workspace = new QWidget(content);
    _install_workspace->setObjectName("install_workspace");
    auto* grid = new QGridLayout(_install_workspace);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 0);
    // The left column takes all the stretch. The guide's column has none and is held at 270, the
    // same width _build_install_guide fixes on its frame, so the two numbers must change together.
    grid->setColumnMinimumWidth(1, 270);
    grid->setRowStretch(0, 1);
    content->layout()->addWidget(_install_workspace);

    _install_left = new QWidget(_install_workspace);
    auto* left = new QVBoxLayout(_install_left);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    grid->addWidget(_install_left, 0, 0);

    // Device-service warning card, shown until the service answers.
    apple_warning = new QFrame(_install_left);
    apple_warning->setObjectName("apple_warning");
    apple_warning->setProperty("kind", "warning_card");
    auto* warning_row = new QHBoxLayout(apple_warning);
    warning_row->setContentsMargins(16, 14, 16, 14);
    warning_row->setSpacing(12);
    // This one flag picks the warning text, the button caption and whether the click is connected
    // below. Every platform other than macOS gets the Windows wording.
    const bool mac = options_.platform == platform::Platform::MacOS;
    auto* warning_text = make_label(
        apple_warning,
        mac ? "Не вижу iPhone. Проверьте кабель и нажмите «Доверять» на телефоне."
            : "Нужна служба Apple. Для работы с iPhone Windows требует «Apple Devices» или iTunes — без них компьютер "
              "не увидит телефон.",
        WARNING, font_small, "apple_warning_text");
    _register_wrap(warning_text);
    warning_row->addWidget(warning_text, 1);
    auto* warning_button = make_button(apple_warning, mac ? "Обновить список" : "Скачать Apple Devices", "primary",
                                       font_btn_bold, 190, 36, "apple_warning_btn");
    warning_row->addWidget(warning_button, 0, Qt::AlignVCenter);
    // The Apple Devices action fits only the non-macOS caption, so on macOS this function leaves
    // the button's click unconnected.
    if (!mac)
        QObject::connect(warning_button, &QPushButton::clicked, warning_button, _guarded([this] { _open_apple_devices(); }));
    left->addWidget(apple_warning);
    // The column has zero spacing of its own, so the 12 px between the warning card and the next
    // card has to be added explicitly, and the helper is given the card it belongs to.
    add_gap_following(left, apple_warning, 12);

    // 01: the device chooser.
    auto* devices_body = _card(_install_left, "01   Подключите iPhone",
                               "Разблокируйте устройство и нажмите «Доверять», если появится запрос.");
    auto* devices_row = new QHBoxLayout(devices_body);
    devices_row->setContentsMargins(0, 0, 0, 0);
    devices_row->setSpacing(12);
    device_combo = new ElidingComboBox(devices_body);
    device_combo->setObjectName("device_combo");
    device_combo->setEditable(false);
    device_combo->setFixedHeight(40);
    device_combo->setFont(font);
    devices_row->addWidget(device_combo, 1);
    refresh_btn = make_button(devices_body, "Обновить", "secondary", font_btn, 125, 40, "refresh_btn");
    devices_row->addWidget(refresh_btn);

    // 02: the package.
    auto* package_body =
        _card(_install_left, "02   Выберите IPA-файл", "Файл обрабатывается локально и не загружается на сторонние серверы.");
    auto* package_column = new QVBoxLayout(package_body);
    package_column->setContentsMargins(0, 0, 0, 0);
    package_column->setSpacing(0);
    auto* package_row = new QHBoxLayout;
    package_row->setSpacing(12);
    package_column->addLayout(package_row);
    ipa_entry = new QLineEdit(package_body);
    ipa_entry->setObjectName("ipa_entry");
    ipa_entry->setReadOnly(true);
    ipa_entry->setFixedHeight(44);
    ipa_entry->setFont(font);
    // The wordings run from longest to shortest; keep that order when editing them.
    fit_placeholder(ipa_entry, {"Перетащите IPA сюда или выберите файл", "Перетащите IPA сюда", "Файл IPA"});
    // The hint invites a drag: the field and the whole page take the package.
    auto* drops = new app_drop::PackageDropFilter(ipa_entry, _guarded([this](const QString& path) { _ipa_dropped(path); }));
    // One filter object serves both widgets. Qt delivers drag and drop events only to widgets that
    // accept drops, so each target needs setAcceptDrops as well as the filter. The field is
    // read-only, so typing cannot change the path; it comes from a drop or from code.
    for (QWidget* target : {static_cast<QWidget*>(ipa_entry), content}) {
        target->setAcceptDrops(true);
        target->installEventFilter(drops);
    }
    package_row->addWidget(ipa_entry, 1);
    choose_btn = make_button(package_body, "Выбрать IPA", "secondary", font_btn, 140, 44, "choose_btn");
    package_row->addWidget(choose_btn);
    install_btn = make_button(package_body, "Установить на iPhone  →", "primary", font_btn_bold, 190, 44, "install_btn");
    package_row->addWidget(install_btn);
    // Under the button that started it: how far the install is.
    auto* progress_label = make_label(package_body, {}, TEXT2, ui_fonts::font(11), "install_progress_label");
    progress_label->setAccessibleName("Ход установки");
    progress_label->setContentsMargins(0, 8, 0, 0);
    progress_label->hide();
    package_column->addWidget(progress_label);
    // The File origin pairs this label with installs started from a package, as opposed to the
    // Library origin used on the cloud page.
    follow_install_progress(progress_label, workflow::InstallOrigin::File);

    // The installed apps.
    auto* apps_body = _card(_install_left, "Установленные приложения",
                            "Приложения, которые сейчас находятся на выбранном iPhone.", true);
    auto* apps_column = new QVBoxLayout(apps_body);
    apps_column->setContentsMargins(0, 0, 0, 0);
    apps_column->setSpacing(12);
    auto* table_area = new QWidget(apps_body);
    auto* table_grid = new QGridLayout(table_area);
    table_grid->setContentsMargins(0, 0, 0, 0);
    tree = app_table::make_app_tree(table_area, "tree", 4);
    table_grid->addWidget(tree, 0, 0);
    tree_empty = make_label(table_area, "Пока пусто — подключите iPhone и нажмите «Обновить список»", TEXT3,
                            ui_fonts::font(11), "tree_empty");
    // The placeholder lies over the table, so it paints its own CARD background instead of letting
    // the table show through behind the text.
    tree_empty->setStyleSheet(QString("color: %1; background: %2; padding: 4px 8px;").arg(TEXT3, CARD));
    // The label shares cell 0,0 with the table. It is created after the table under the same
    // parent, so Qt stacks it on top, and the centre alignment keeps it at its own size instead of
    // covering the whole cell. Creating it before the table would put it underneath.
    table_grid->addWidget(tree_empty, 0, 0, Qt::AlignCenter);
    apps_column->addWidget(table_area, 1);
    auto* buttons = new QHBoxLayout;
    apps_refresh_btn = make_button(apps_body, "Обновить список", "secondary", font_btn, 150, 36, "apps_refresh_btn");
    delete_btn = make_button(apps_body, "Удалить выбранное", "danger", font_btn, 165, 36, "delete_btn");
    buttons->addWidget(apps_refresh_btn);
    buttons->addStretch(1);
    buttons->addWidget(delete_btn);
    apps_column->addLayout(buttons);

    // The guide puts itself into the workspace's grid, so this call must come after the grid has
    // been installed on _install_workspace.
    _build_install_guide(_install_workspace);
}

// Fills the right-hand column with fixed text: a heading, four numbered steps, a warning box and a
// closing note. The workspace must already have a QGridLayout, because its layout is cast without
// a check and the frame goes into row 0, column 1.
void App::_build_install_guide(QWidget* workspace) {
    _install_guide = new QFrame(workspace);
    _install_guide->setObjectName("install_guide");
    _install_guide->setProperty("kind", "card");
    _install_guide->setFixedWidth(270);
    static_cast<QGridLayout*>(workspace->layout())->addWidget(_install_guide, 0, 1);
    auto* column = new QVBoxLayout(_install_guide);
    // There are no side margins here, so every row sets its own: 16 for headings and steps, 12
    // around the warning box.
    column->setContentsMargins(0, 12, 0, 10);
    column->setSpacing(0);

    // Wraps a widget in a row of its own just to give it side margins. The lambda captures column
    // by reference, so it must not outlive this function.
    auto padded = [&](QWidget* w, int sides) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(sides, 0, sides, 0);
        row->addWidget(w);
        column->addLayout(row);
    };
    padded(make_label(_install_guide, "КАК УСТАНОВИТЬ", ACCENT, ui_fonts::font(10, true)), 16);
    column->addSpacing(2);
    padded(make_label(_install_guide, "Четыре простых шага", TEXT, ui_fonts::font(14, true)), 16);
    column->addSpacing(8);

    const std::array<std::array<const char*, 3>, 4> steps{{
        {"1", "Подключите iPhone", "Используйте USB-кабель и разблокируйте экран."},
        {"2", "Подтвердите доверие", "Нажмите «Доверять этому компьютеру» на iPhone."},
        {"3", "Выберите IPA", "Укажите файл приложения и нажмите «Установить»."},
        {"4", "Дождитесь 100%", "Не отключайте кабель до сообщения об успешной установке."},
    }};
    // Each explanation has at most 270 - 16 - 16 - 22 - 8 = 208 px of width: the guide less its
    // side margins, the circle and the gap. That is why it is registered for wrapping.
    for (const auto& [number, title, explanation] : steps) {
        auto* step = new QWidget(_install_guide);
        auto* row = new QHBoxLayout(step);
        row->setContentsMargins(16, 4, 16, 4);
        row->setSpacing(8);
        auto* circle = make_label(step, number, ACCENT, ui_fonts::font(10, true));
        circle->setFixedSize(22, 22);
        circle->setAlignment(Qt::AlignCenter);
        // A radius of 11 is half of the 22 px side, which turns the square label into a circle.
        // Change the size and the radius together.
        circle->setStyleSheet(QString("background: %1; color: %2; border-radius: 11px;").arg(ACCENT_DARK, ACCENT));
        row->addWidget(circle, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(make_label(step, title, TEXT, ui_fonts::font(12, true)));
        auto* text = make_label(step, explanation, TEXT3, ui_fonts::font(10));
        _register_wrap(text);
        texts->addWidget(text);
        row->addLayout(texts, 1);
        column->addWidget(step);
    }

    auto* box = new QFrame(_install_guide);
    box->setProperty("kind", "alt_box");
    auto* box_column = new QVBoxLayout(box);
    box_column->setContentsMargins(12, 8, 12, 8);
    box_column->setSpacing(4);
    box_column->addWidget(make_label(box, "ВАЖНО · ДРУГОЙ APPLE ID", WARNING, ui_fonts::font(10, true)));
    auto* advice = make_label(box,
                              "Если приложение раньше ставили с другого Apple ID:\n1. Войдите в App Store под тем Apple "
                              "ID.\n2. Поставьте оттуда любое бесплатное приложение.\n3. Вернитесь в Tarvisk и ставьте "
                              "нужное — оно откроется.",
                              TEXT2, ui_fonts::font(10));
    _register_wrap(advice);
    box_column->addWidget(advice);
    auto* note = make_label(box, "Основной iCloud менять не нужно — только «Медиаматериалы и покупки».", WARNING,
                            ui_fonts::font(10, true));
    _register_wrap(note);
    box_column->addWidget(note);
    auto* box_row = new QHBoxLayout;
    box_row->setContentsMargins(12, 8, 12, 6);
    box_row->addWidget(box);
    column->addLayout(box_row);

    auto* developer = make_label(_install_guide,
                                 "Если iOS попросит — включите «Режим разработчика» в настройках безопасности.", TEXT3,
                                 ui_fonts::font(10));
    _register_wrap(developer);
    padded(developer, 16);
    // The stretch collects spare height at the bottom, so the steps stay packed together at the
    // top in a tall window.
    column->addStretch(1);
}

// Swaps the table's contents while keeping the user's place. The first selected row's bundle ID is
// noted before the swap, since row numbers mean nothing afterwards, and is then looked up in the
// new rows. If several rows were selected, only the first is restored; if its app is no longer
// listed, for instance because the search filtered it out, nothing stays selected. A table without
// the app model is left untouched.
void App::_replace_app_rows(QTreeView* table, const std::vector<device::AppRow>& rows) {
    auto* model = app_table::model_of(table);
    if (!model) return;
    std::optional<QString> remembered;
    if (auto selected = app_table::selected_rows(table); !selected.empty()) remembered = selected.front().bundle_id;
    model->set_rows(rows);
    // Clearing comes after the new rows are in, so that no row stays selected merely because it
    // has the same position as the old one.
    table->clearSelection();
    _sync_tree_placeholder(table);
    if (!remembered) return;
    // The search runs from the end, so among duplicate bundle IDs the last row wins: with IDs A,
    // B, A and A remembered, row 2 is selected. The index is a signed int so that the loop can end
    // at -1; an empty list starts at -1 and skips the loop.
    for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
        if (rows[static_cast<std::size_t>(i)].bundle_id != *remembered) continue;
        const auto index = model->index(i, 0);
        table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Current for the keyboard, but focus stays where the user put it.
        table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        table->scrollTo(index);
        return;
    }
}

// Any list other than Installed is answered from the cloud table, so a new AppList value would
// need its own branch here.
std::vector<device::AppRow> App::_selected_rows(workflow::AppList list) const {
    return app_table::selected_rows(list == workflow::AppList::Installed ? tree : cloud_tree);
}

// Only the installed-apps table has a placeholder, so a call for cloud_tree returns at once;
// without that check an empty search on the library page would show the text on this one. A table
// with no model counts as empty. _replace_app_rows calls this after setting the rows, so rowCount
// is already the new one.
void App::_sync_tree_placeholder(QTreeView* table) {
    if (!tree_empty || !table || table == cloud_tree) return;
    auto* model = app_table::model_of(table);
    tree_empty->setVisible(!model || model->rowCount() == 0);
}

}  // namespace app

namespace app {

// The drop filter stays installed while work is running, so the busy check has to be made here. A
// drop during that time is ignored and ipa_var keeps its earlier path.
void App::_ipa_dropped(const QString& path) {
    if (busy()) return;  // as "Выбрать IPA", which is disabled while busy
    installs().ipa_var.set(path);
}

}  // namespace app
