// The install page: device-service warning, device chooser, package field,
// the installed-apps table with its placeholder, and the guide panel.
#include "ui/pages/install_page.h"

#include "ui/pages/queue_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <array>

#include "ui/style.h"
#include "ui/package_drop.h"
#include "ui/apps_table.h"
#include "ui/widgets.h"
#include "ui/palette.h"
#include "ui/ui_focus.h"

namespace app {
namespace {

constexpr int GUIDE_WIDTH = 270;

const char* const APPLE_DEVICES_ADDRESSES[] = {
    "ms-windows-store://pdp/?ProductId=9NP83LWLPZ9K",
    "https://apps.microsoft.com/detail/9NP83LWLPZ9K",
};
const char* const APPLE_SITE = "https://www.apple.com/itunes/";

}  // namespace

InstallPage::InstallPage(QWidget* content, const PageKit& kit, workflow::Install& installs, workflow::Devices& devices,
                         workflow::RestoreQueue& queue, workflow::AppIcons& icons, std::function<bool(const QUrl&)> open_url)
    : QWidget(content), jobs_(kit.jobs), activity_(kit.activity), dialogs_(kit.dialogs), installs_(installs), devices_(devices), queue_(queue), icons_(icons), fonts_(kit.fonts), open_url_(std::move(open_url)) {
    setObjectName("install_workspace");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 0);
    grid->setColumnMinimumWidth(1, GUIDE_WIDTH);
    grid->setRowStretch(0, 1);
    content->layout()->addWidget(this);

    left_ = new QWidget(this);
    left_->setObjectName("install_left");
    auto* left = new QVBoxLayout(left_);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    grid->addWidget(left_, 0, 0);
    build_warning(left);
    build_device_card();
    build_package_card(content, kit);
    build_apps_card();
    build_guide(grid, kit);
    bind();
    set_busy(activity_.busy());
}

void InstallPage::build_warning(QVBoxLayout* column) {
    // Hidden until the device service is found missing: shown from the start,
    // it warned every user for the moment the check takes, then jumped away.
    apple_warning_ = new QFrame(left_);
    apple_warning_->hide();
    apple_warning_->setObjectName("apple_warning");
    apple_warning_->setProperty("kind", "warning_card");
    auto* warning_row = new QHBoxLayout(apple_warning_);
    warning_row->setContentsMargins(16, 14, 16, 14);
    warning_row->setSpacing(12);
    // What the card says and offers follows why the service does not answer
    // (the device feature finds out before it shows the card).
    auto* warning_text = make_label(apple_warning_, QString(), WARNING, fonts_.small, "apple_warning_text");
    wrap_label(warning_text);
    warning_row->addWidget(warning_text, 1);
    auto* warning_button =
        make_button(apple_warning_, "Обновить список", "primary", fonts_.button_bold, 190, 36, "apple_warning_btn");
    warning_row->addWidget(warning_button, 0, Qt::AlignVCenter);
    on_click(jobs_, warning_button, [this] {
        const auto diagnosis = devices_.service_diagnosis_var.get();
        if (service_check::startable(diagnosis)) devices_.start_service();
        else if (service_check::needs_apple_software(diagnosis)) open_apple_devices();
        else devices_.refresh();
    });
    devices_.service_diagnosis_var.subscribe(apple_warning_,
           [warning_text, warning_button](const service_check::Diagnosis& d) {
               // The command it names can be copied. Made selectable once it has
               // something to say: the text control behind that cost the first
               // frame of every start as much as the rest of the card.
               warning_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
               warning_text->setText(service_check::advice(d));
               warning_button->setText(service_check::startable(d)              ? "Запустить службу"
                                       : service_check::needs_apple_software(d) ? "Скачать Apple Devices"
                                                                                : "Обновить список");
           });
    column->addWidget(apple_warning_);
    add_gap_following(column, apple_warning_, 12);
}

void InstallPage::build_device_card() {
    auto* body = make_card(left_, fonts_.card, "01   Подключите iPhone",
                           "Разблокируйте устройство и нажмите «Доверять», если появится запрос.");
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    device_combo_ = new ElidingComboBox(body);
    device_combo_->setObjectName("device_combo");
    device_combo_->setAccessibleName("iPhone");
    // An empty list says what to do, as the sidebar does.
    device_combo_->setPlaceholderText("Подключите iPhone по USB");
    device_combo_->setEditable(false);
    device_combo_->setFixedHeight(40);
    device_combo_->setFont(fonts_.body);
    row->addWidget(device_combo_, 1);
    refresh_btn_ = make_button(body, "Обновить", "secondary", fonts_.button, 125, 40, "refresh_btn");
    row->addWidget(refresh_btn_);
}

void InstallPage::build_package_card(QWidget* content, const PageKit& kit) {
    auto* body = make_card(left_, fonts_.card, "02   Выберите IPA-файл",
                           "Файл обрабатывается локально и не загружается на сторонние серверы.");
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    column->addLayout(row);
    ipa_entry_ = new QLineEdit(body);
    ipa_entry_->setObjectName("ipa_entry");
    ipa_entry_->setAccessibleName("IPA-файл");
    ipa_entry_->setReadOnly(true);
    set_field_texts(ipa_entry_, TEXT, TEXT3);
    ipa_entry_->setFixedHeight(44);
    ipa_entry_->setFont(fonts_.body);
    fit_placeholder(ipa_entry_, {"Перетащите IPA сюда или выберите файл", "Перетащите IPA сюда", "Файл IPA"});
    // The hint invites a drag: the field and the whole page take the package,
    // as if chosen with "Выбрать IPA", which is disabled while busy.
    auto* drops = new package_drop::PackageDropFilter(
        ipa_entry_, jobs_.guarded([this](const QStringList& paths) { installs_.take_packages(paths); }));
    for (QWidget* target : {static_cast<QWidget*>(ipa_entry_), content}) {
        target->setAcceptDrops(true);
        target->installEventFilter(drops);
    }
    row->addWidget(ipa_entry_, 1);
    choose_btn_ = make_button(body, "Выбрать IPA", "secondary", fonts_.button, 140, 44, "choose_btn");
    row->addWidget(choose_btn_);
    install_btn_ = make_button(body, "Установить на iPhone  →", "primary", fonts_.button_bold, 190, 44, "install_btn");
    row->addWidget(install_btn_);
    // Under the button that started it: how far the install is.
    auto* progress_label = make_label(body, {}, TEXT2, ui_fonts::font(11), "install_progress_label");
    progress_label->setAccessibleName("Ход установки");
    progress_label->hide();
    // The install's progress and a queue's line share one place, there from the start.
    auto* queue_line = queue_line_place(body, kit, queue_, "install_queue", {progress_label});
    auto* slot = reserved_slot(body, "install_progress_slot", {progress_label, queue_line});
    slot->layout()->setContentsMargins(0, 4, 0, 0);
    column->addWidget(slot);
    follow_install_progress(installs_, progress_label, workflow::InstallOrigin::File);
}

void InstallPage::build_apps_card() {
    auto* body = make_card(left_, fonts_.card, "Установленные приложения",
                           "Приложения, которые сейчас находятся на выбранном iPhone.", true);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const auto noted = make_noted_table(body, "tree", "Установленные приложения", "tree_empty",
                                        "Пока пусто — подключите iPhone и нажмите «Обновить список»");
    table_ = noted.table;
    follow_icons(jobs_, icons_, table_);
    table_empty_ = noted.note;
    column->addWidget(noted.area, 1);
    auto* buttons = new QHBoxLayout;
    apps_refresh_btn_ = make_button(body, "Обновить список", "secondary", fonts_.button, 150, 36, "apps_refresh_btn");
    delete_btn_ = make_button(body, "Удалить выбранное", "danger", fonts_.button, 165, 36, "delete_btn");
    buttons->addWidget(apps_refresh_btn_);
    buttons->addStretch(1);
    buttons->addWidget(delete_btn_);
    column->addLayout(buttons);
}

void InstallPage::build_guide(QGridLayout* grid, const PageKit& kit) {
    // The side column: the guide, or while a queue has packages to show, their list in its place.
    side_ = new QWidget(this);
    side_->setObjectName("install_side");
    side_->setFixedWidth(GUIDE_WIDTH);
    auto* side = new QVBoxLayout(side_);
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(0);
    grid->addWidget(side_, 0, 1);
    guide_ = new QFrame(side_);
    guide_->setObjectName("install_guide");
    guide_->setProperty("kind", "card");
    side->addWidget(guide_, 1);
    side->addWidget(queue_list_when_needed(side_, kit, queue_, "install_queue_list",
                                           [guide = guide_](bool listed) { guide->setVisible(!listed); }), 1);
    auto* column = new QVBoxLayout(guide_);
    column->setContentsMargins(0, 12, 0, 10);
    column->setSpacing(0);

    auto padded = [&](QWidget* w, int sides) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(sides, 0, sides, 0);
        row->addWidget(w);
        column->addLayout(row);
    };
    padded(make_label(guide_, "КАК УСТАНОВИТЬ", ACCENT, ui_fonts::font(10, true)), 16);
    column->addSpacing(2);
    padded(make_label(guide_, "Четыре простых шага", TEXT, ui_fonts::font(14, true)), 16);
    column->addSpacing(8);

    const std::array<std::array<const char*, 3>, 4> steps{{
        {"1", "Подключите iPhone", "Используйте USB-кабель и разблокируйте экран."},
        {"2", "Подтвердите доверие", "Нажмите «Доверять этому компьютеру» на iPhone."},
        {"3", "Выберите IPA", "Укажите файл приложения и нажмите «Установить»."},
        {"4", "Дождитесь 100%", "Не отключайте кабель до сообщения об успешной установке."},
    }};
    for (const auto& [number, title, explanation] : steps) {
        auto* step = new QWidget(guide_);
        auto* row = new QHBoxLayout(step);
        row->setContentsMargins(16, 4, 16, 4);
        row->setSpacing(8);
        auto* circle = make_label(step, number, ACCENT_TEXT, ui_fonts::font(10, true), "guide_step_number");
        circle->setFixedSize(22, 22);
        circle->setAlignment(Qt::AlignCenter);
        row->addWidget(circle, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(make_label(step, title, TEXT, ui_fonts::font(12, true)));
        auto* text = make_label(step, explanation, TEXT3, ui_fonts::font(10));
        wrap_label(text);
        texts->addWidget(text);
        row->addLayout(texts, 1);
        column->addWidget(step);
    }

    auto* box = new QFrame(guide_);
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
    wrap_label(advice);
    box_column->addWidget(advice);
    auto* note = make_label(box, "Основной iCloud менять не нужно — только «Медиаматериалы и покупки».", WARNING,
                            ui_fonts::font(10, true));
    wrap_label(note);
    box_column->addWidget(note);
    auto* box_row = new QHBoxLayout;
    box_row->setContentsMargins(12, 8, 12, 6);
    box_row->addWidget(box);
    column->addLayout(box_row);

    auto* developer = make_label(guide_, "Если iOS попросит — включите «Режим разработчика» в настройках безопасности.",
                                 TEXT3, ui_fonts::font(10));
    wrap_label(developer);
    padded(developer, 16);
    column->addStretch(1);
}

void InstallPage::bind() {
    auto& devices = devices_;
    devices.service_missing_var.subscribe(apple_warning_, [this](bool missing) { show_service_state(!missing); });
    devices.labels_var.subscribe(this, [this, &devices](const QStringList& labels) {
        const QSignalBlocker quiet(device_combo_);
        device_combo_->clear();
        device_combo_->addItems(labels);
        device_combo_->setCurrentIndex(device_combo_->findText(devices.chosen_var.get()));
    });
    devices.chosen_var.subscribe(device_combo_, [this, combo = device_combo_](const QString& label) {
        if (combo->currentText() != label) combo->setCurrentIndex(combo->findText(label));
        sync_controls();
    });
    QObject::connect(device_combo_, &QComboBox::textActivated, device_combo_,
                     jobs_.guarded([&devices](const QString& label) { devices.choose(label); }));
    devices_.installed_apps_var.subscribe(this, [this](const std::vector<device::AppRow>& rows) {
        apps_table::replace_rows(table_, rows);
        sync_placeholder();
    });
    auto& installs = installs_;
    bind_field(installs_.ipa_var, ipa_entry_, jobs_.guarded([&installs](const QString& text) { installs.type_path(text); }));
    on_click(jobs_, refresh_btn_, [&devices] { devices.refresh(); });
    on_click(jobs_, choose_btn_, [&installs] { installs.choose_ipa(); });
    on_click(jobs_, install_btn_, [&installs] { installs.install(); });
    on_click(jobs_, apps_refresh_btn_, [&installs] { installs.refresh_apps(); });
    on_click(jobs_, delete_btn_, [this, &installs] { installs.uninstall_selected(selected_rows()); });
}

void InstallPage::sync_placeholder() {
    auto* model = apps_table::model_of(table_);
    table_empty_->setVisible(!model || model->rowCount() == 0);
}

void InstallPage::set_busy(bool busy) {
    busy_ = busy;
    sync_controls();
}

void InstallPage::sync_controls() {
    for (QWidget* w : std::initializer_list<QWidget*>{refresh_btn_, apps_refresh_btn_, device_combo_})
        ui_focus::set_enabled_in_place(w, !busy_);
    const bool phone = devices_.selected_udid().has_value();
    for (QWidget* w : std::initializer_list<QWidget*>{install_btn_, delete_btn_})
        ui_focus::set_enabled_in_place(w, !busy_ && phone);
    // A running queue takes more files. Never off for a moment: a control
    // turned off hands the keyboard on.
    ui_focus::set_enabled_in_place(choose_btn_, !busy_ || queue_.active());
}

std::vector<device::AppRow> InstallPage::selected_rows() const { return apps_table::selected_rows(table_); }

void InstallPage::show_service_state(bool present) {
    if (present) {
        apple_warning_->hide();
        return;
    }
    if (!apple_warning_->isHidden()) return;
    // Back at the top of its column, above the first card.
    auto* column = static_cast<QVBoxLayout*>(left_->layout());
    column->removeWidget(apple_warning_);
    column->insertWidget(0, apple_warning_);
    apple_warning_->show();
}

void InstallPage::open_apple_devices() {
    for (const char* address : APPLE_DEVICES_ADDRESSES) {
        bool opened = false;
        try {
            opened = open_url_ && open_url_(QUrl(address));
        } catch (...) {
            opened = false;
        }
        if (opened) return;
    }
    dialogs_.info(window(), "Apple Devices",
                         QString("Откройте Microsoft Store и найдите приложение «Apple Devices» — или установите iTunes "
                                 "с сайта %1.")
                             .arg(APPLE_SITE));
}

void InstallPage::arrange(bool compact) {
    auto* grid = static_cast<QGridLayout*>(layout());
    grid->removeWidget(side_);
    grid->setColumnStretch(1, 0);
    grid->setColumnMinimumWidth(1, compact ? 0 : GUIDE_WIDTH);
    grid->setRowStretch(0, compact ? 0 : 1);
    grid->setAlignment(left_, compact ? Qt::AlignTop : Qt::Alignment());
    grid->setVerticalSpacing(compact ? 4 : 0);
    grid->setContentsMargins(0, 0, 0, compact ? 16 : 0);
    set_width_fixed(side_, compact ? 0 : GUIDE_WIDTH);
    if (compact) grid->addWidget(side_, 1, 0, Qt::AlignTop);
    else grid->addWidget(side_, 0, 1);
}

}  // namespace app
