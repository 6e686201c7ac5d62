#include "dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <limits>

namespace {

TEST(Dialogs, WholeNumbersReachSixtyThreeBits) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(dialogs::parse_integer(" 9223372036854775807 ", 1, max), max);
    EXPECT_EQ(dialogs::parse_integer("1", 1, max), 1);
    for (const char* bad : {"", "  ", "0", "-5", "+5", "12a", "1 2", "9223372036854775808", "99999999999999999999",
                            "１２"})
        EXPECT_FALSE(dialogs::parse_integer(bad, 1, max)) << bad;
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

}  // namespace
