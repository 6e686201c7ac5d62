// The window from the keyboard and for screen readers: the tab order, Enter
// on buttons, a name for everything that takes focus, Qt's texts in Russian.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QTranslator>

#include "ui/app.h"
#include "ui/desktop.h"
#include "fakes/scripted_dialogs.h"
#include "test_support.h"
#include "window_under_test.h"
#include "window_find.h"

namespace {

using window_find::child;

using test_support::TempDir;

class AccessTest : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    // The window goes before what the fixture made for it (its folder, its store).
    ~AccessTest() override { tear_down(); }
    TempDir tmp;

    void SetUp() override {
        app::Options options;
        options.store_available = true;
        options.platform = platform::Platform::Windows;  // the device-service warning shows there
        options.preferences_file = tmp / "ui_preferences.json";
        options.support_endpoint = {"https://127.0.0.1:1/api/v1", {}};
        build_app(options);
        app->work().devices().adopt({{"UDID-A", QString("iPhone")}});  // a phone to install onto
        show_active();
        test_support::drain_events();
    }
    void key(int code) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.data();
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
        test_support::drain_events();
    }
    // Every widget of `top` a Tab can reach that a screen reader would find unnamed.
    static QStringList unnamed(QWidget* top) {
        QStringList out;
        for (QWidget* w : top->findChildren<QWidget*>()) {
            if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(top)) continue;
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
            if (!face || face->text(QAccessible::Name).trimmed().isEmpty())
                out << QString("%1 %2").arg(w->metaObject()->className(), w->objectName());
        }
        return out;
    }
};

// Every control the keyboard reaches looks different while it has the focus.
TEST_F(AccessTest, EveryFocusableControlShowsTheFocus) {
    QWidget* elsewhere = child<QPushButton>(*app, "refresh_btn");
    int checked = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w == elsewhere || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisible() || w->width() < 4) continue;
        elsewhere->setFocus();
        test_support::drain_events();
        const QImage before = w->grab().toImage();
        w->setFocus();
        test_support::drain_events();
        ASSERT_TRUE(w->hasFocus()) << w->objectName().toStdString();
        EXPECT_NE(w->grab().toImage(), before) << w->metaObject()->className() << " " << w->objectName().toStdString();
        ++checked;
    }
    EXPECT_GE(checked, 8);  // the install page and the sidebar were walked
}

TEST_F(AccessTest, TabWalksTheInstallPageInReadingOrder) {
    child<QComboBox>(*app, "device_combo")->setFocus();
    const QStringList wanted{"device_combo", "refresh_btn", "ipa_entry", "choose_btn", "install_btn", "apps_refresh_btn",
                             "delete_btn"};
    QStringList reached;
    for (int i = 0; i < 40 && reached.size() < wanted.size(); ++i) {
        const QString name = QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
        if (wanted.contains(name) && !reached.contains(name)) reached << name;
        key(Qt::Key_Tab);
    }
    EXPECT_EQ(reached, wanted);
}

// A whole lap of Tab through each page stops only where the focus shows:
// never on a page's scrolling area, which draws nothing for it.
TEST_F(AccessTest, TabNeverStopsOnAPageItself) {
    for (const auto page : {app::Page::Install, app::Page::Library, app::Page::AppleId}) {
        app->show_page(page);
        child<QPushButton>(*app, "nav_install")->setFocus();
        for (int i = 0; i < 60; ++i) {
            key(Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_TRUE(focused) << app::page_key(page);
            EXPECT_FALSE(focused->objectName().startsWith("page_")) << app::page_key(page) << " after " << i + 1;
        }
    }
}

// The chat is opened to ask: its question field has the keyboard.
TEST_F(AccessTest, TheChatOpensInItsQuestionField) {
    app->build_support_chat();
    app->open_support_chat();
    ASSERT_TRUE(app->support_chat()->window());
    EXPECT_EQ(app->support_chat()->window()->focusWidget(), app->support_chat()->window()->findChild<QLineEdit*>("support_entry"));
}

TEST_F(AccessTest, EnterPressesTheFocusedButton) {
    auto* library = window->findChild<QPushButton*>("nav_cloud");
    library->setFocus();
    key(Qt::Key_Return);
    EXPECT_TRUE(test_support::wait_until([&] { return app->current_page() == app::Page::Library; }));
    app->build_support_chat();
    for (auto* support : window->findChildren<QPushButton*>("support_btn"))
        if (support->isVisible()) support->setFocus();  // the library page's header
    key(Qt::Key_Enter);
    EXPECT_TRUE(test_support::wait_until([&] { return app->support_chat()->window(); }));
}

TEST_F(AccessTest, EverythingThatTakesFocusHasAName) {
    for (const auto page : {app::Page::Install, app::Page::Library, app::Page::AppleId}) {
        app->show_page(page);
        EXPECT_EQ(unnamed(window), QStringList()) << app::page_key(page);
    }
    app->build_support_chat();
    app->open_support_chat();
    EXPECT_EQ(unnamed(app->support_chat()->window()), QStringList());
    // Not focusable, read all the same: the status line and the progress with its value.
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(child<QLabel>(*app, "status_label"))->text(QAccessible::Name).isEmpty());
    QAccessibleInterface* progress = QAccessible::queryAccessibleInterface(child<QProgressBar>(*app, "progress"));
    EXPECT_EQ(progress->text(QAccessible::Name), "Ход операции");
    app->work().activity().set_busy(true);
    app->work().activity().set_progress(40);
    ASSERT_TRUE(progress->valueInterface());
    EXPECT_TRUE(test_support::wait_until([&] { return progress->valueInterface()->currentValue().toInt() == 400; }));
}

TEST(RussianQt, StandardButtonsSpeakRussian) {
    ASSERT_TRUE(app::install_russian_translations(*QCoreApplication::instance()));
    QDialogButtonBox box(QDialogButtonBox::Cancel | QDialogButtonBox::Open);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), "Отмена");
    EXPECT_EQ(box.button(QDialogButtonBox::Open)->text(), "Открыть");
    // The other tests of this process keep Qt's own texts.
    for (auto* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

}  // namespace
