#include "ui/qt_dialogs.h"
#include "ui/code_dialog.h"
#include "core/errors.h"
#include "ui/palette.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

TEST(Dialogs, WholeNumbersReachSixtyThreeBits) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(dialogs::parse_integer(" 9223372036854775807 ", 1, max), max);
    EXPECT_EQ(dialogs::parse_integer("1", 1, max), 1);
    for (const char* bad : {"", "  ", "0", "-5", "+5", "12a", "1 2", "9223372036854775808", "99999999999999999999",
                            "１２"})
        EXPECT_FALSE(dialogs::parse_integer(bad, 1, max)) << bad;
}

// A name typed without ".ipa" is completed by the dialog itself, before it
// asks about replacing a file: the question is then about the real file.
TEST(Dialogs, TheSaveDialogAddsTheExtensionBeforeItAsksAboutReplacing) {
    QTemporaryDir folder;
    QFile existing(folder.filePath("Игра.ipa"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    dialogs::QtDialogs shown;
    QString suffix_while_open;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        suffix_while_open = dialog->defaultSuffix();
        dialog->selectFile(folder.filePath("Игра"));
        // The dialog's own question about replacing "Игра.ipa" comes up; it is answered yes.
        QTimer::singleShot(0, [] {
            if (auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                question->button(QMessageBox::Yes)->click();
        });
        static_cast<QDialog*>(dialog)->accept();  // as its Save button does
    });
    const auto chosen = shown.save_file(nullptr, "Сохранить IPA на компьютер", folder.filePath("x.ipa"),
                                        {"Приложение iPhone (*.ipa)", "Все файлы (*.*)"});
    EXPECT_EQ(suffix_while_open, "ipa");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, folder.filePath("Игра.ipa"));
}

TEST(Dialogs, TheAppIdQuestionTakesANumberOrAPastedLink) {
    EXPECT_EQ(dialogs::parse_app_id("https://apps.apple.com/ru/app/telegram/id686449807"), 686449807);
    EXPECT_EQ(dialogs::parse_app_id(" 42 "), 42);
    EXPECT_FALSE(dialogs::parse_app_id("not a number"));
    dialogs::QtDialogs shown;
    std::optional<bool> ok_enabled_for_link;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        auto* field = box->findChild<QLineEdit*>("app_id_field");
        auto* buttons = box->findChild<QDialogButtonBox*>();
        ASSERT_NE(field, nullptr);
        field->setText("https://apps.apple.com/app/id686449807?l=en");
        ok_enabled_for_link = buttons->button(QDialogButtonBox::Ok)->isEnabled();
        buttons->button(QDialogButtonBox::Ok)->click();
    });
    EXPECT_EQ(shown.ask_app_id(nullptr, "Нужен числовой App ID", "Введите App ID"), 686449807);
    EXPECT_EQ(ok_enabled_for_link, true);
}

// A style that puts stock pictures beside OK and Cancel, as some desktops' do.
class IconsOnButtons final : public QProxyStyle {
public:
    IconsOnButtons() : QProxyStyle(QStyleFactory::create("Fusion")) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* answer) const override {
        return hint == SH_DialogButtonBox_ButtonsHaveIcons ? 1 : QProxyStyle::styleHint(hint, option, widget, answer);
    }
};

TEST(Dialogs, ButtonsCarryWordsWithoutStockPictures) {
    const QString before = QApplication::style()->name();
    QApplication::setStyle(new IconsOnButtons);
    std::vector<QString> pictured;
    auto look_and_close = [&] {
        QTimer::singleShot(0, [&] {
            auto* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            for (auto* button : dialog->findChildren<QPushButton*>())
                if (!button->icon().isNull()) pictured.push_back(button->text());
            dialog->close();
        });
    };
    dialogs::QtDialogs shown;
    look_and_close();
    shown.ask_text(nullptr, "Скачать IPA на компьютер", "App ID", false);
    look_and_close();
    shown.ask_app_id(nullptr, "App ID не найден", "Введите App ID");
    look_and_close();
    shown.ask_yes_no(nullptr, "Удалить", "Удалить приложение?");
    QApplication::setStyle(before);
    EXPECT_TRUE(pictured.empty()) << pictured.front().toStdString();
}

// Every box of the program puts its buttons in one order, the platform's
// (here: the affirmative first), shows the window's own picture rather than
// the desktop style's, and its fields are as tall as the window's.
TEST(Dialogs, EveryBoxHasOneButtonOrderTheWindowsPicturesAndTallFields) {
    ASSERT_TRUE(dialogs::affirmative_first(platform::Platform::Windows));
    ASSERT_FALSE(dialogs::affirmative_first(platform::Platform::MacOS));
    struct Seen {
        QString which;
        int yes_x = -1, no_x = -1;
        int shortest_field = std::numeric_limits<int>::max();
        QImage picture;
    };
    std::vector<Seen> seen;
    auto look_and_close = [&](QString which, QString yes, QString no) {
        QTimer::singleShot(0, [&seen, which, yes, no] {
            auto* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            Seen s;
            s.which = which;
            for (auto* button : dialog->findChildren<QPushButton*>()) {
                const int x = button->mapTo(dialog, QPoint(0, 0)).x();
                if (button->text() == yes) s.yes_x = x;
                if (button->text() == no) s.no_x = x;
            }
            for (auto* field : dialog->findChildren<QLineEdit*>())
                s.shortest_field = std::min(s.shortest_field, field->height());
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) s.picture = box->iconPixmap().toImage();
            seen.push_back(s);
            dialog->close();
        });
    };
    dialogs::QtDialogs shown;
    look_and_close("yes_no", "Да", "Нет");
    shown.ask_yes_no(nullptr, "Удалить", "Удалить приложение?");
    look_and_close("text", "ОК", "Отмена");
    shown.ask_text(nullptr, "Скачать IPA на компьютер", "App ID", false);
    look_and_close("app_id", "ОК", "Отмена");
    shown.ask_app_id(nullptr, "App ID не найден", "Введите App ID");
    look_and_close("code", "ОК", "Отмена");
    shown.ask_code(nullptr, "Двухфакторная аутентификация", "Введите код");
    look_and_close("offering", "ОК", "Показать в папке");
    shown.show_message_offering(nullptr, dialogs::MessageKind::Error, "Ошибка", "Не удалось.", "Показать в папке");
    ASSERT_EQ(seen.size(), 5u);
    for (const auto& s : seen) {
        ASSERT_GE(s.yes_x, 0) << s.which.toStdString();
        ASSERT_GE(s.no_x, 0) << s.which.toStdString();
        EXPECT_LT(s.yes_x, s.no_x) << s.which.toStdString();
        if (s.shortest_field != std::numeric_limits<int>::max()) {
            EXPECT_GE(s.shortest_field, dialogs::DIALOG_FIELD_HEIGHT) << s.which.toStdString();
        }
    }
    // The question's disc and the error's, in the window's colours.
    auto disc_colour = [](const QImage& picture) { return picture.pixelColor(picture.width() / 5, picture.height() / 2).name(); };
    EXPECT_EQ(disc_colour(seen[0].picture), QString(app::ACCENT_TEXT).toLower());
    EXPECT_EQ(disc_colour(seen[4].picture), QString(app::DELETE).toLower());
}

// A failure's sentence is what the box says; the tool's or phone's own
// words wait in its folded "more" part, and go to the log with the error.
TEST(Dialogs, AFailuresOwnWordsWaitBehindMore) {
    const auto failure = std::make_exception_ptr(
        errors::Error("Неверный логин или пароль Apple ID.", nullptr, "Your Apple ID or password was entered incorrectly."));
    dialogs::QtDialogs shown;
    QString text, details;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        details = box->detailedText();
        box->close();
    });
    shown.error(nullptr, "Ошибка входа в Apple ID", failure);
    EXPECT_EQ(text, "Неверный логин или пароль Apple ID.");
    EXPECT_EQ(details, "Your Apple ID or password was entered incorrectly.");
    EXPECT_NE(errors::describe_trace(failure).find("Your Apple ID or password was entered incorrectly."),
              std::string::npos);
}

QString boxes(const dialogs::CodeDialog& dialog) {
    QString out;
    for (int i = 1; i <= dialogs::CODE_DIGITS; ++i)
        out += dialog.findChild<QLineEdit*>(QString("code_digit_%1").arg(i))->text().leftJustified(1, '_');
    return out;
}

void press(QWidget* target, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
}

TEST(CodeDialog, DigitsOneByOneOrAWholePastedCodeAndOkOnlyWhenComplete) {
    dialogs::CodeDialog dialog(nullptr, "Двухфакторная аутентификация", "Введите код");
    auto* ok = dialog.findChild<QPushButton*>("code_ok");
    auto* third = dialog.findChild<QLineEdit*>("code_digit_3");
    ASSERT_TRUE(ok && third);
    EXPECT_EQ(third->echoMode(), QLineEdit::Normal);  // a one-time code is shown
    for (int i = 0; i < 5; ++i) dialog.take_digits(i, QString::number(i + 1));
    EXPECT_EQ(boxes(dialog), "12345_");
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(dialog.code(), "");
    press(dialog.findChild<QLineEdit*>("code_digit_6"), Qt::Key_Return);  // Enter waits for the sixth digit
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    press(dialog.findChild<QLineEdit*>("code_digit_6"), Qt::Key_Backspace);  // an empty box steps back
    EXPECT_EQ(boxes(dialog), "1234__");
    dialog.take_digits(2, "98 76-54");  // a whole code pasted anywhere fills all six
    EXPECT_EQ(boxes(dialog), "987654");
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog.code(), "987654");
    dialog.take_digits(0, "x");  // not a digit: the box is emptied
    EXPECT_EQ(boxes(dialog), "_87654");
    EXPECT_FALSE(ok->isEnabled());
}

TEST(CodeDialog, TheQuestionGivesTheCodeOrNothingWhenCancelled) {
    dialogs::QtDialogs shown;
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<dialogs::CodeDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->take_digits(0, "123456");
        dialog->findChild<QPushButton*>("code_ok")->click();
    });
    EXPECT_EQ(shown.ask_code(nullptr, "Двухфакторная аутентификация", "Введите код"), QString("123456"));
    QTimer::singleShot(0, [&] { QApplication::activeModalWidget()->findChild<QPushButton*>("code_cancel")->click(); });
    EXPECT_EQ(shown.ask_code(nullptr, "Двухфакторная аутентификация", "Введите код"), std::nullopt);
}

// The details button fits its words both ways ("Показать подробности…",
// "Скрыть подробности…"), as every button of the box does.
TEST(Dialogs, AMessageWithDetailsShowsEveryButtonWhole) {
    dialogs::QtDialogs shown;
    std::vector<std::string> clipped;
    int looked = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        const auto look = [&] {
            for (auto* button : box->findChildren<QPushButton*>()) {
                if (!button->isVisible()) continue;
                ++looked;
                const int needs = button->fontMetrics().horizontalAdvance(button->text());
                if (button->width() < button->sizeHint().width() || button->contentsRect().width() < needs)
                    clipped.push_back(button->text().toStdString());
            }
        };
        look();
        for (auto* button : box->findChildren<QPushButton*>())
            if (button != box->button(QMessageBox::Ok)) button->click();  // the details unfold
        QApplication::processEvents();
        look();
        box->close();
    });
    shown.show_message_with_details(nullptr, dialogs::MessageKind::Error, "Ошибка установки", "Установка не удалась.",
                                    "ApplicationVerificationFailed");
    EXPECT_GE(looked, 4);
    EXPECT_TRUE(clipped.empty()) << clipped.front();
}

// The offered action is chosen only by its own button; OK and Escape are not a choice.
TEST(Dialogs, AMessageOfferingAnActionSaysWhetherItWasChosen) {
    dialogs::QtDialogs shown;
    auto press = [](const QString& text) {
        QTimer::singleShot(0, [text] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            for (auto* button : box->buttons())
                if (button->text() == text) button->click();
        });
    };
    const auto offer = [&] {
        return shown.show_message_offering(nullptr, dialogs::MessageKind::Information, "IPA сохранён", "Файл сохранён",
                                           "Показать в папке");
    };
    // Each button as wide as its words need, whatever the box's text.
    QTimer::singleShot(0, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (auto* button : box->buttons())
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        box->close();
    });
    offer();
    press("Показать в папке");
    EXPECT_TRUE(offer());
    press("ОК");
    EXPECT_FALSE(offer());
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_FALSE(offer());
}

}  // namespace
