#include "ui/pages/store_search_dialog.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include "ui/widgets.h"
#include "ui/pages/dialog_list.h"
#include "ui/pages/page_kit.h"
#include "ui/palette.h"
#include "ui/style.h"

namespace app {

QString dialog_style_sheet(const char* object_name) {
    return style_sheet() + QString("QDialog#%1 { background: %2; }"
                                   "QDialog#%1 QTreeWidget { border: 1px solid %3; border-radius: 8px; padding: 1px; }"
                                   // The keyboard's ring, the window's, in place of the frame (no shift).
                                   "QDialog#%1 QTreeWidget:focus { border: 2px solid %4; padding: 0; }")
                               .arg(object_name, CARD, LINE, ACCENT);
}

QString price_text(double price) {
    if (price <= 0) return "Бесплатно";
    return QLocale(QLocale::Russian).toString(price, 'f', 2);
}

QString phone_copy_text(const std::optional<workflow::PhoneCopy>& copy) {
    if (!copy) return {};
    const QString version = copy->version.isEmpty() ? QString("установлено") : copy->version;
    return copy->how == workflow::OnPhone::Installed ? version : version + " · в облаке";
}

QString phone_copy_sentence(const std::optional<workflow::PhoneCopy>& copy) {
    if (!copy) return {};
    if (copy->how == workflow::OnPhone::Installed)
        return copy->version.isEmpty() ? QString("Приложение уже установлено на iPhone.")
                                       : QString("На iPhone установлена версия %1.").arg(copy->version);
    return copy->version.isEmpty()
               ? QString("На iPhone есть облачная запись приложения: само приложение выгружено.")
               : QString("На iPhone есть облачная запись версии %1: само приложение выгружено.").arg(copy->version);
}

QFrame* sign_in_note(QDialog* dialog, const QString& name, const QString& text, workflow::Jobs& jobs,
                     const ui_fonts::Fonts& fonts, workflow::AppleId& apple_id, std::function<void()> open_apple_id) {
    auto* note = new QFrame(dialog);
    note->setObjectName(name + "_sign_in");
    note->setProperty("kind", "note");
    auto* row = new QHBoxLayout(note);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(10);
    auto* words = make_label(note, text, TEXT, fonts.body, name + "_sign_in_text");
    wrap_label(words);
    row->addWidget(words, 1);
    auto* way = make_button(note, "Войти в Apple ID", "primary", fonts.button_bold, 160, 34, name + "_sign_in_btn");
    row->addWidget(way);
    on_click(jobs, way, [dialog, open_apple_id = std::move(open_apple_id)] {
        dialog->reject();
        if (open_apple_id) open_apple_id();
    });
    apple_id.signed_in_var.subscribe(note, [note](bool signed_in) { note->setVisible(!signed_in); });
    note->setVisible(!apple_id.signed_in());
    return note;
}

StoreSearchDialog::StoreSearchDialog(QWidget* parent, workflow::AppFinder& finder, workflow::Library& library,
                                     workflow::Jobs& jobs, const ui_fonts::Fonts& fonts,
                                     std::function<void(const store::FoundApp&)> choose_version,
                                     std::function<void()> open_apple_id)
    : QDialog(parent), finder_(finder), library_(library), choose_version_(std::move(choose_version)) {
    setObjectName("store_search_dialog");
    setStyleSheet(dialog_style_sheet("store_search_dialog"));
    setWindowTitle("Найти в App Store");
    setModal(true);
    resize(620, 480);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    column->addWidget(make_label(this, "Название приложения, ссылка App Store или App ID", TEXT, fonts.body));

    field_ = new QLineEdit(this);
    field_->setObjectName("store_search_entry");
    field_->setAccessibleName("Поиск в App Store");
    field_->setFixedHeight(38);
    field_->setFont(fonts.body);
    field_->setPlaceholderText("Например: Telegram");
    set_field_texts(field_, TEXT, TEXT3);
    column->addWidget(field_);

    message_ = make_label(this, {}, TEXT2, ui_fonts::font(10), "store_search_message");
    message_->setAccessibleName("Состояние поиска");
    column->addWidget(message_);

    column->addWidget(sign_in_note(this, "store_search", "Чтобы искать и скачивать приложения из App Store, войдите в Apple ID.",
                                   jobs, fonts, library_.apple_id(), std::move(open_apple_id)));

    const Qt::Alignment centred = Qt::AlignCenter;
    results_ = dialog_list::make_list(this, "store_search_results", "Найденные приложения",
                                      {{"НАЗВАНИЕ"}, {"В APP STORE", centred}, {"НА IPHONE", centred}, {"ЦЕНА", centred}});
    column->addWidget(results_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Made in the order they stand, which is the keyboard's order too.
    auto* close = make_button(this, "Закрыть", "secondary", fonts.button, 100, 38, "store_search_close");
    versions_ = make_button(this, "Выбрать версию…", "secondary", fonts.button, 150, 38, "store_search_versions");
    download_ = make_button(this, "Скачать IPA на ПК", "secondary", fonts.button_bold, 180, 38, "store_search_download");
    install_ = make_button(this, "Скачать и установить  →", "primary", fonts.button_bold, 210, 38, "store_search_install");
    buttons->addWidget(close);
    buttons->addStretch(1);
    buttons->addWidget(versions_);
    buttons->addWidget(download_);
    buttons->addWidget(install_);
    column->addLayout(buttons);

    // Enter searches; no button is pressed by it behind the user's back.
    for (auto* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
    typing_pause_.setSingleShot(true);
    typing_pause_.setInterval(TYPING_PAUSE_MS);
    connect(&typing_pause_, &QTimer::timeout, this, jobs.guarded([this] { finder_.search(field_->text()); }));
    connect(field_, &QLineEdit::textEdited, this, [this] { typing_pause_.start(); });
    // Enter does not wait for the pause.
    connect(field_, &QLineEdit::returnPressed, this, jobs.guarded([this] {
                typing_pause_.stop();
                finder_.search(field_->text());
            }));
    connect(results_, &QTreeWidget::itemSelectionChanged, this, [this] { sync_buttons(); });
    connect(results_, &QTreeWidget::itemActivated, this, jobs.guarded([this] { take(true); }));
    on_click(jobs, install_, [this] { take(true); });
    on_click(jobs, download_, [this] { take(false); });
    on_click(jobs, close, [this] { reject(); });
    on_click(jobs, versions_, [this] {
        const auto app = chosen();
        if (!app) return;
        accept();
        if (choose_version_) choose_version_(*app);
    });

    finder_.results_var.subscribe(this, [this](const std::vector<store::FoundApp>& apps) { show_results(apps); });
    finder_.message_var.subscribe(this, [this](const QString& text) { message_->setText(text); });
    show_results(finder_.results_var.get());
    message_->setText(finder_.message_var.get());
    field_->setFocus(Qt::OtherFocusReason);
}

void StoreSearchDialog::show_results(const std::vector<store::FoundApp>& apps) {
    shown_ = apps;
    results_->clear();
    for (const auto& app : apps) {
        const auto copy = library_.phone_copy(app.bundle_id);
        auto* row = dialog_list::add_row(results_, {app.name, app.version, phone_copy_text(copy), price_text(app.price)});
        row->setToolTip(0, app.bundle_id.isEmpty() ? app.name : app.name + " — " + app.bundle_id);
        if (copy) {
            // Read out as the sentence, not a bare number.
            row->setToolTip(2, phone_copy_sentence(copy));
            row->setData(2, Qt::AccessibleTextRole, phone_copy_sentence(copy));
        }
    }
    if (!apps.empty()) results_->setCurrentItem(results_->topLevelItem(0));
    sync_buttons();
}

std::optional<store::FoundApp> StoreSearchDialog::chosen() const {
    const int index = results_->indexOfTopLevelItem(results_->currentItem());
    if (index < 0 || index >= static_cast<int>(shown_.size())) return std::nullopt;
    return shown_[static_cast<std::size_t>(index)];
}

void StoreSearchDialog::sync_buttons() {
    const bool any = chosen().has_value();
    install_->setEnabled(any);
    download_->setEnabled(any);
    versions_->setEnabled(any);
}

void StoreSearchDialog::take(bool install) {
    const auto app = chosen();
    if (!app) return;
    accept();
    if (install) library_.download_install_app(*app);
    else library_.export_app(*app);
}

}  // namespace app
