#include "ui/qt_dialogs.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QIcon>
#include <QInputDialog>
#include <vector>
#include <QLabel>
#include <QLineEdit>
#include <QEvent>
#include <QMessageBox>

#include <vector>
#include <QTimer>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <utility>

#include "ui/style.h"
#include "ui/ui_fonts.h"
#include "ui/code_dialog.h"

namespace dialogs {

bool affirmative_first(platform::Platform p) { return p != platform::Platform::MacOS; }

QString style_sheet(platform::Platform p) {
    // QDialogButtonBox's layouts: 0 is Windows' (OK, Cancel), 1 macOS' (Cancel, OK).
    const QString order = QString("QDialogButtonBox { button-layout: %1; }").arg(affirmative_first(p) ? 0 : 1);
    return order + QString("QMessageBox, QInputDialog, QDialog#code_dialog, QDialog#app_id_dialog { background: %1; }"
                   "QLabel { color: %2; }"
                   "QLineEdit { background: %3; border: 1px solid %4; border-radius: 8px; color: %2; padding: 4px 8px; }"
                   "QLineEdit:focus { border: 2px solid %5; }"
                   "QPushButton { background: %6; color: %2; border: 1px solid %4; border-radius: 8px;"
                   " padding: 6px 16px; min-width: 72px; }"
                   "QPushButton:hover { background: %7; }"
                   "QPushButton:default { background: %5; color: %8; border: none; }"
                   "QPushButton:default:hover { background: %9; }"
                   "QPushButton:focus { border: 2px solid %10; }"
                   "QPushButton:disabled { background: transparent; color: %11; border: 1px solid %12; }")
        .arg(app::CARD, app::TEXT, app::FIELD, app::CONTROL_BORDER, app::ACCENT, app::FIELD_HOVER, app::HOVER_SOFT,
             app::ON_ACCENT, app::ACCENT_HOVER)
        .arg(app::ACCENT_TEXT, app::TEXT3, app::LINE);
}

QPixmap message_icon(QMessageBox::Icon icon) {
    const auto [fill, sign] = [icon]() -> std::pair<const char*, const char*> {
        switch (icon) {
            case QMessageBox::Warning: return {app::WARNING, "!"};
            case QMessageBox::Critical: return {app::DELETE, "!"};
            case QMessageBox::Question: return {app::ACCENT_TEXT, "?"};
            case QMessageBox::Information:
            case QMessageBox::NoIcon: break;
        }
        return {app::ACCENT, "i"};
    }();
    constexpr int SIZE = 40, SCALE = 2;  // sharp on high-density screens too
    QPixmap pixmap(SIZE * SCALE, SIZE * SCALE);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(fill));
    painter.drawEllipse(pixmap.rect().adjusted(2, 2, -2, -2));
    painter.setPen(QColor(app::ON_ACCENT));
    painter.setFont(ui_fonts::font(SIZE * SCALE / 2, true));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString::fromLatin1(sign));
    painter.end();
    pixmap.setDevicePixelRatio(SCALE);
    return pixmap;
}

namespace {

// The window's own look: words on the buttons, without the stock pictures
// some styles put beside OK and Cancel.
void drop_button_icons(QWidget& dialog) {
    for (auto* button : dialog.findChildren<QPushButton*>()) button->setIcon(QIcon());
}

}  // namespace

std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons) {
    auto box = std::make_unique<QMessageBox>(icon, title, QString(), buttons, parent);
    // Messages carry texts of phones, tools and servers: never markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setStyleSheet(style_sheet());
    if (icon != QMessageBox::NoIcon) box->setIconPixmap(message_icon(icon));
    drop_button_icons(*box);
    if (auto* ok = box->button(QMessageBox::Ok)) ok->setText("ОК");
    return box;
}

int QtDialogs::run(QDialog& dialog) {
    if (dismissed_) return QDialog::Rejected;
    open_.emplace_back(&dialog);
    const int answer = dialog.exec();
    std::erase_if(open_, [&](const QPointer<QDialog>& d) { return d.isNull() || d == &dialog; });
    if (open_.empty() && !when_none_open_.empty()) {
        auto waiting = std::move(when_none_open_);
        when_none_open_.clear();
        for (auto& then : waiting) then();
    }
    return dismissed_ ? QDialog::Rejected : answer;
}

void QtDialogs::dismiss_all(std::function<void()> then) {
    dismissed_ = true;
    if (open_.empty()) {
        then();
        return;
    }
    when_none_open_.push_back(std::move(then));
    // Innermost first, so each loop unwinds into one already told to end.
    for (auto it = open_.rbegin(); it != open_.rend(); ++it)
        if (*it) (*it)->reject();
}

namespace {

// The box sizes itself from what its buttons needed before the style
// sheet's padding reached them, and a button of a few words came out clipped
// ("оказать в папк", "оказать подробност"). Held at their styled widths,
// they fit; the details button at the wider of its two words.
// The style sheet's least width is set on a button each time it is polished
// or restyled, and the box restyles the details button as it shows it,
// before it works out its own size: each button is held at its styled width
// right after each.
class HoldStyledWidths final : public QObject {
public:
    explicit HoldStyledWidths(QMessageBox& box) : QObject(&box) {
        box.ensurePolished();
        for (auto* button : box.findChildren<QPushButton*>()) {
            button->installEventFilter(this);
            hold(button);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
            hold(static_cast<QPushButton*>(watched));
        return false;
    }

private:
    static void hold(QPushButton* button) {
        button->ensurePolished();
        button->setMinimumWidth(button->sizeHint().width());
    }
};

void hold_styled_widths(QMessageBox& box) { new HoldStyledWidths(box); }

QMessageBox::Icon icon_of(MessageKind kind) {
    return kind == MessageKind::Information ? QMessageBox::Information
           : kind == MessageKind::Warning   ? QMessageBox::Warning
                                            : QMessageBox::Critical;
}

}  // namespace

void QtDialogs::show_message(QWidget* parent, MessageKind kind, const QString& title, const QString& text) {
    parent = over(parent);
    auto box = make_message_box(parent, icon_of(kind), title, text, QMessageBox::Ok);
    run(*box);
}

void QtDialogs::show_message_with_details(QWidget* parent, MessageKind kind, const QString& title, const QString& text,
                                          const QString& details) {
    parent = over(parent);
    auto box = make_message_box(parent, icon_of(kind), title, text, QMessageBox::Ok);
    // Qt's own "Показать подробности…" part, plain text, folded until asked for.
    box->setDetailedText(details);
    drop_button_icons(*box);
    hold_styled_widths(*box);
    run(*box);
}

bool QtDialogs::show_message_offering(QWidget* parent, MessageKind kind, const QString& title, const QString& text,
                                      const QString& action, const QString& details) {
    parent = over(parent);
    auto box = make_message_box(parent, icon_of(kind), title, text, QMessageBox::Ok);
    if (!details.isEmpty()) box->setDetailedText(details);
    QPushButton* offered = box->addButton(action, QMessageBox::ActionRole);
    hold_styled_widths(*box);
    box->setDefaultButton(QMessageBox::Ok);
    // With two buttons Qt finds no Escape button of its own, and Escape or the close button would do nothing.
    box->setEscapeButton(QMessageBox::Ok);
    run(*box);
    // A custom button's exec() result is opaque: what was clicked is the answer; a dismissed box clicked nothing.
    return box->clickedButton() == offered;
}

std::optional<int> QtDialogs::ask_choice(QWidget* parent, const QString& title, const QString& text,
                                         const QStringList& answers, const QString& details) {
    parent = over(parent);
    auto box = make_message_box(parent, QMessageBox::Question, title, text, QMessageBox::Cancel);
    box->button(QMessageBox::Cancel)->setText("Отмена");
    if (!details.isEmpty()) box->setDetailedText(details);
    std::vector<QPushButton*> offered;
    for (const auto& answer : answers) offered.push_back(box->addButton(answer, QMessageBox::ActionRole));
    drop_button_icons(*box);
    hold_styled_widths(*box);
    // The first answer is Enter's; Escape and the close button are "Отмена".
    if (!offered.empty()) box->setDefaultButton(offered.front());
    box->setEscapeButton(QMessageBox::Cancel);
    run(*box);
    for (std::size_t i = 0; i < offered.size(); ++i)
        if (box->clickedButton() == offered[i]) return static_cast<int>(i);
    return std::nullopt;
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    parent = over(parent);
    auto box = make_message_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
    box->button(QMessageBox::Yes)->setText("Да");
    box->button(QMessageBox::No)->setText("Нет");
    box->setDefaultButton(QMessageBox::No);
    return run(*box) != QDialog::Rejected && box->clickedButton() == box->button(QMessageBox::Yes);
}

std::optional<QString> QtDialogs::ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                           bool masked) {
    parent = over(parent);
    QInputDialog dialog(parent);
    dialog.setStyleSheet(style_sheet());
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setOkButtonText("ОК");
    dialog.setCancelButtonText("Отмена");
    drop_button_icons(dialog);
    dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    if (masked)  // "•" for every character, whatever the style's own mask is
        for (auto* field : dialog.findChildren<QLineEdit*>()) field->setStyleSheet("lineedit-password-character: 8226;");
    for (auto* label : dialog.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    for (auto* field : dialog.findChildren<QLineEdit*>()) field->setMinimumHeight(DIALOG_FIELD_HEIGHT);
    if (run(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> QtDialogs::ask_code(QWidget* parent, const QString& title, const QString& prompt) {
    parent = over(parent);
    CodeDialog dialog(parent, title, prompt);
    if (run(dialog) != QDialog::Accepted || dialog.code().isEmpty()) return std::nullopt;
    return dialog.code();
}

std::optional<std::int64_t> QtDialogs::ask_app_id(QWidget* parent, const QString& title, const QString& prompt) {
    parent = over(parent);
    QDialog dialog(parent);
    dialog.setObjectName("app_id_dialog");
    dialog.setStyleSheet(style_sheet());
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(&dialog);
    label->setTextFormat(Qt::PlainText);
    label->setText(prompt);
    label->setWordWrap(true);
    auto* field = new QLineEdit(&dialog);
    field->setObjectName("app_id_field");
    field->setAccessibleName("App ID или ссылка App Store");
    field->setMinimumHeight(DIALOG_FIELD_HEIGHT);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText("ОК");
    buttons->button(QDialogButtonBox::Cancel)->setText("Отмена");
    drop_button_icons(dialog);
    layout->addWidget(label);
    layout->addWidget(field);
    layout->addWidget(buttons);
    auto* ok_button = buttons->button(QDialogButtonBox::Ok);
    ok_button->setEnabled(false);
    QObject::connect(field, &QLineEdit::textChanged, ok_button,
                     [=](const QString& text) { ok_button->setEnabled(parse_app_id(text).has_value()); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (run(dialog) != QDialog::Accepted) return std::nullopt;
    return parse_app_id(field->text());
}

namespace {

// "Приложение iPhone (*.ipa)" -> "ipa"; nothing for "(*.*)".
QString default_suffix(const QStringList& filters) {
    if (filters.isEmpty()) return {};
    const QString& first = filters.front();
    const auto star = first.indexOf("(*.");
    if (star < 0) return {};
    const auto end = first.indexOf(QRegularExpression("[ )]"), star + 3);
    const QString suffix = first.mid(star + 3, end < 0 ? -1 : end - star - 3);
    return suffix == "*" ? QString() : suffix;
}

}  // namespace

QString QtDialogs::start_folder() const {
    if (!last_folder_.isEmpty() && QDir(last_folder_).exists()) return last_folder_;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QDir(downloads).exists()) return downloads;
    return QDir::homePath();
}

QStringList QtDialogs::run_file_dialog(QWidget* parent, const QString& title, const QString& start,
                                      const QStringList& filters, FileChoice choice) {
    const bool save = choice == FileChoice::Save;
    // An object of ours rather than the static helpers, so the way out can dismiss it too.
    QFileDialog dialog(parent, title, start, filters.join(";;"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save                              ? QFileDialog::AnyFile
                       : choice == FileChoice::Folder      ? QFileDialog::Directory
                       : choice == FileChoice::OpenSeveral ? QFileDialog::ExistingFiles
                                                           : QFileDialog::ExistingFile);
    if (choice == FileChoice::Folder) dialog.setOption(QFileDialog::ShowDirsOnly);
    // A name typed without an extension gets the first filter's before the
    // dialog asks about replacing a file: its question is then about the
    // file that would really be replaced.
    if (save) dialog.setDefaultSuffix(default_suffix(filters));
    if (run(dialog) != QDialog::Accepted) return {};
    QStringList chosen = dialog.selectedFiles();
    chosen.removeAll(QString());
    if (chosen.isEmpty()) return {};
    last_folder_ = choice == FileChoice::Folder ? chosen.front() : QFileInfo(chosen.front()).absolutePath();
    return chosen;
}

namespace {

std::optional<QString> first_of(const QStringList& chosen) {
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.front();
}

}  // namespace

std::optional<QString> QtDialogs::open_file(QWidget* parent, const QString& title, const QStringList& filters) {
    parent = over(parent);
    return first_of(run_file_dialog(parent, title, start_folder(), filters, FileChoice::OpenOne));
}

QStringList QtDialogs::open_files(QWidget* parent, const QString& title, const QStringList& filters) {
    parent = over(parent);
    return run_file_dialog(parent, title, start_folder(), filters, FileChoice::OpenSeveral);
}

std::optional<QString> QtDialogs::save_file(QWidget* parent, const QString& title, const QString& suggested_path,
                                            const QStringList& filters) {
    parent = over(parent);
    // A bare suggested name opens in the remembered folder.
    QString start = suggested_path;
    if (!suggested_path.isEmpty() && QFileInfo(suggested_path).isRelative())
        start = QDir(start_folder()).filePath(suggested_path);
    return first_of(run_file_dialog(parent, title, start, filters, FileChoice::Save));
}

std::optional<QString> QtDialogs::choose_folder(QWidget* parent, const QString& title, const QString& start_folder) {
    parent = over(parent);
    return first_of(run_file_dialog(parent, title, start_folder, {}, FileChoice::Folder));
}

}  // namespace dialogs
