#include "ui/code_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/qt_dialogs.h"
#include "ui/ui_fonts.h"

namespace dialogs {

CodeDialog::CodeDialog(QWidget* parent, const QString& title, const QString& prompt) : QDialog(parent) {
    setWindowTitle(title);
    setObjectName("code_dialog");
    setStyleSheet(style_sheet() + QString("QLineEdit { border-radius: 10px; padding: 0; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);
    auto* text = new QLabel(prompt, this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFont(ui_fonts::font(12));
    column->addWidget(text);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (int i = 0; i < CODE_DIGITS; ++i) {
        auto* box = new QLineEdit(this);
        box->setObjectName(QString("code_digit_%1").arg(i + 1));
        box->setAccessibleName(QString("Цифра %1 из %2").arg(i + 1).arg(CODE_DIGITS));
        box->setFixedSize(44, 54);
        box->setAlignment(Qt::AlignCenter);
        box->setFont(ui_fonts::font(20, true));
        box->setInputMethodHints(Qt::ImhDigitsOnly);
        box->installEventFilter(this);
        QObject::connect(box, &QLineEdit::textEdited, this, [this, i](const QString& typed) { take_digits(i, typed); });
        boxes_[std::size_t(i)] = box;
        row->addWidget(box);
    }
    row->addStretch(1);
    column->addLayout(row);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Отмена", this);
    cancel->setObjectName("code_cancel");
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    ok_ = new QPushButton("ОК", this);
    ok_->setObjectName("code_ok");
    ok_->setDefault(true);
    QObject::connect(ok_, &QPushButton::clicked, this, [this] {
        if (!code().isEmpty()) accept();
    });
    // In the order of every other box of the program (the platform's).
    if (affirmative_first()) {
        buttons->addWidget(ok_);
        buttons->addWidget(cancel);
    } else {
        buttons->addWidget(cancel);
        buttons->addWidget(ok_);
    }
    column->addLayout(buttons);
    sync_ok();
    boxes_[0]->setFocus();
}

QString CodeDialog::code() const {
    QString out;
    for (auto* box : boxes_) out += box->text();
    return out.size() == CODE_DIGITS ? out : QString();
}

void CodeDialog::take_digits(int first, const QString& text) {
    QString digits;
    for (QChar c : text)
        if (c.isDigit() && c.unicode() < 128) digits += c;
    auto* typed_into = boxes_[std::size_t(first)];
    if (digits.isEmpty()) {
        typed_into->clear();
        sync_ok();
        return;
    }
    // A whole code pasted into any box fills all six from the first.
    if (digits.size() >= CODE_DIGITS) first = 0;
    int at = first;
    for (QChar digit : digits) {
        if (at >= CODE_DIGITS) break;
        boxes_[std::size_t(at++)]->setText(QString(digit));
    }
    sync_ok();
    // The user typed: the next empty box is where the next digit goes.
    boxes_[std::size_t(std::min(at, CODE_DIGITS - 1))]->setFocus();
}

bool CodeDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        for (int i = 0; i < CODE_DIGITS; ++i) {
            if (watched != boxes_[std::size_t(i)]) continue;
            if (key->key() == Qt::Key_Backspace && boxes_[std::size_t(i)]->text().isEmpty() && i > 0) {
                boxes_[std::size_t(i - 1)]->clear();
                boxes_[std::size_t(i - 1)]->setFocus();
                sync_ok();
                return true;
            }
            // Enter means OK only once the code is whole.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && code().isEmpty()) return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CodeDialog::sync_ok() { ok_->setEnabled(!code().isEmpty()); }

}  // namespace dialogs
