#include "ui/pages/versions_dialog.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/widgets.h"
#include "ui/pages/dialog_list.h"
#include "ui/pages/page_kit.h"
#include "ui/ui_dates.h"
#include "ui/palette.h"
#include "ui/pages/store_search_dialog.h"

namespace app {

VersionsDialog::VersionsDialog(QWidget* parent, workflow::AppVersions& versions, workflow::Library& library,
                               workflow::Jobs& jobs, const ui_fonts::Fonts& fonts, store::FoundApp app,
                               std::function<void()> open_apple_id)
    : QDialog(parent), versions_(versions), library_(library), app_(std::move(app)) {
    setObjectName("versions_dialog");
    setStyleSheet(dialog_style_sheet("versions_dialog"));
    setWindowTitle(QString("Версии «%1»").arg(app_.name));
    setModal(true);
    resize(520, 520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(10);
    message_ = make_label(this, {}, TEXT2, ui_fonts::font(10), "versions_message");
    message_->setAccessibleName("Состояние списка версий");
    column->addWidget(message_);
    column->addWidget(sign_in_note(this, "versions", "Чтобы получить список версий и скачать нужную, войдите в Apple ID.",
                                   jobs, fonts, library_.apple_id(), std::move(open_apple_id)));
    rows_ = dialog_list::make_list(this, "versions_list", "Версии приложения",
                                   {{"ВЕРСИЯ"}, {"ДАТА ВЫПУСКА"}, {"НА IPHONE"}});
    column->addWidget(rows_, 1);
    auto* buttons = new QHBoxLayout;
    auto* close = make_button(this, "Закрыть", "secondary", fonts.button, 100, 38, "versions_close");
    install_ = make_button(this, "Скачать и установить  →", "primary", fonts.button_bold, 210, 38, "versions_install");
    buttons->addWidget(close);
    buttons->addStretch(1);
    buttons->addWidget(install_);
    column->addLayout(buttons);

    for (auto* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
    connect(rows_, &QTreeWidget::itemSelectionChanged, this,
            [this] { install_->setEnabled(rows_->currentItem() != nullptr); });
    connect(rows_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            jobs.guarded([this] { ask_for_more_if_near_the_end(); }));
    connect(rows_, &QTreeWidget::itemActivated, this, jobs.guarded([this] { take(); }));
    on_click(jobs, install_, [this] { take(); });
    on_click(jobs, close, [this] { reject(); });
    versions_.rows_var.subscribe(this, [this](const std::vector<workflow::VersionRow>& rows) { show_rows(rows); });
    versions_.message_var.subscribe(this, [this](const QString& text) { message_->setText(text); });
    install_->setEnabled(false);
    // Closed or taken, however: no more descriptions are asked for.
    connect(this, &QDialog::finished, this, [this] { versions_.close(); });
    phone_ios_ = library_.phone_ios();
    versions_.open(app_.app_id);
    rows_->setFocus(Qt::OtherFocusReason);
}

void VersionsDialog::show_rows(const std::vector<workflow::VersionRow>& rows) {
    const int current = rows_->indexOfTopLevelItem(rows_->currentItem());
    const int scrolled = rows_->verticalScrollBar()->value();
    const bool same_list = rows.size() == shown_.size();
    shown_ = rows;
    rows_->clear();
    // What the phone has of the app: the version installed, or the one its cloud record is of.
    const auto copy = library_.phone_copy(app_.bundle_id);
    for (const auto& row : rows) {
        const QString version = row.display_version.isEmpty()
                                    ? (row.unavailable ? QString("описание недоступно") : QString("…"))
                                    : row.display_version;
        const bool on_phone = copy && !row.display_version.isEmpty() && row.display_version == copy->version;
        QStringList marks;
        if (on_phone) marks << (copy->how == workflow::OnPhone::Installed ? "установлена" : "в облаке");
        if (const auto fit = fit_mark(row)) marks << *fit;
        auto* item = dialog_list::add_row(rows_, {version, ui_dates::short_date(row.release_date), marks.join(" · ")});
        item->setToolTip(0, QString("Номер версии в App Store: %1").arg(row.external_id));
    }
    // A description arriving keeps the user's place in the list; a fresh list
    // starts at the newest that is known to fit this iPhone, else the newest.
    if (same_list && current >= 0) rows_->setCurrentItem(rows_->topLevelItem(current));
    else if (rows_->topLevelItemCount() > 0) rows_->setCurrentItem(rows_->topLevelItem(newest_fitting(rows)));
    if (same_list) rows_->verticalScrollBar()->setValue(scrolled);
    install_->setEnabled(rows_->currentItem() != nullptr);
}

std::optional<QString> VersionsDialog::fit_mark(const workflow::VersionRow& row) const {
    // Known only for versions whose package was read; the phone's iOS may be unknown too.
    if (!row.minimum_os || phone_ios_.isEmpty()) return std::nullopt;
    if (workflow::runs_on_phone(*row.minimum_os, phone_ios_)) return QString("подходит");
    return QString("нужна iOS %1").arg(*row.minimum_os);
}

int VersionsDialog::newest_fitting(const std::vector<workflow::VersionRow>& rows) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (fit_mark(rows[i]) == QString("подходит")) return static_cast<int>(i);
    return 0;
}

void VersionsDialog::ask_for_more_if_near_the_end() {
    auto* bar = rows_->verticalScrollBar();
    if (bar->maximum() > 0 && bar->value() >= bar->maximum() - bar->pageStep()) versions_.want_more();
}

void VersionsDialog::take() {
    const int index = rows_->indexOfTopLevelItem(rows_->currentItem());
    if (index < 0 || index >= static_cast<int>(shown_.size())) return;
    const auto& row = shown_[static_cast<std::size_t>(index)];
    const store::AppVersion version{row.external_id, row.display_version, row.release_date};
    accept();
    library_.download_install_app(app_, version);
}

}  // namespace app
