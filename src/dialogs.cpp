#include "dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace dialogs {

std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons) {
    auto box = std::make_unique<QMessageBox>(icon, title, QString(), buttons, parent);
    // Messages carry texts of phones, tools and servers: never markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    if (auto* ok = box->button(QMessageBox::Ok)) ok->setText("ОК");
    return box;
}

void QtDialogs::show_message(QWidget* parent, MessageKind kind, const QString& title, const QString& text) {
    const auto icon = kind == MessageKind::Information ? QMessageBox::Information
                      : kind == MessageKind::Warning   ? QMessageBox::Warning
                                                       : QMessageBox::Critical;
    make_message_box(parent, icon, title, text, QMessageBox::Ok)->exec();
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    auto box = make_message_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
    box->button(QMessageBox::Yes)->setText("Да");
    box->button(QMessageBox::No)->setText("Нет");
    box->setDefaultButton(QMessageBox::No);
    return box->exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                           bool masked) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setOkButtonText("ОК");
    dialog.setCancelButtonText("Отмена");
    dialog.setTextEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    if (masked)  // "•" for every character, whatever the style's own mask is
        for (auto* field : dialog.findChildren<QLineEdit*>()) field->setStyleSheet("lineedit-password-character: 8226;");
    for (auto* label : dialog.findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

std::optional<std::int64_t> parse_integer(const QString& text, std::int64_t minimum, std::int64_t maximum) {
    auto trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 19) return std::nullopt;
    for (QChar c : trimmed)
        if (c < u'0' || c > u'9') return std::nullopt;
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    if (!ok || value < minimum || value > maximum) return std::nullopt;
    return value;
}

std::optional<std::int64_t> QtDialogs::ask_integer(QWidget* parent, const QString& title, const QString& prompt,
                                                   std::int64_t minimum, std::int64_t maximum) {
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(&dialog);
    label->setTextFormat(Qt::PlainText);
    label->setText(prompt);
    label->setWordWrap(true);
    auto* field = new QLineEdit(&dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText("ОК");
    buttons->button(QDialogButtonBox::Cancel)->setText("Отмена");
    layout->addWidget(label);
    layout->addWidget(field);
    layout->addWidget(buttons);
    auto* ok_button = buttons->button(QDialogButtonBox::Ok);
    ok_button->setEnabled(false);
    QObject::connect(field, &QLineEdit::textChanged, ok_button, [=](const QString& text) {
        ok_button->setEnabled(parse_integer(text, minimum, maximum).has_value());
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return parse_integer(field->text(), minimum, maximum);
}

std::optional<QString> QtDialogs::open_file(QWidget* parent, const QString& title, const QStringList& filters) {
    auto path = QFileDialog::getOpenFileName(parent, title, QString(), filters.join(";;"));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> QtDialogs::save_file(QWidget* parent, const QString& title, const QString& suggested_path,
                                            const QStringList& filters) {
    auto path = QFileDialog::getSaveFileName(parent, title, suggested_path, filters.join(";;"));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

}  // namespace dialogs
