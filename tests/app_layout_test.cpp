// The responsive layout: which arrangement each width gets, one relayout per
// drag, and what a switch must leave alone.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include <QApplication>
#include <QResizeEvent>
#include <QGuiApplication>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QTimer>
#include <QScrollBar>

#include "ui/app.h"
#include "ui/apps_table.h"
#include "ui/widgets.h"
#include "ui/ui_fonts.h"
#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "fakes/scripted_dialogs.h"
#include "fakes/scripted_runner.h"
#include "fakes/manual_clock.h"
#include "signed_in.h"
#include "phone_lists.h"
#include "test_support.h"
#include "window_under_test.h"
#include "window_find.h"

namespace {

using window_find::child;
using Timer = motion_clock::Timer;

using test_support::drain_events;
using test_support::TempDir;
using test_support::wait_until;

class LayoutTest : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    // The window goes before what the fixture made for it (its folder, its store).
    ~LayoutTest() override { tear_down(); }
    TempDir tmp;
    // The test ends every wait itself, however slow the machine.
    std::shared_ptr<fakes::ManualClock> clock = std::make_shared<fakes::ManualClock>();
    // The App Store tool's answers and one phone, for the work that shows itself.
    std::shared_ptr<fakes::ScriptedRunner> runner = std::make_shared<fakes::ScriptedRunner>();
    std::shared_ptr<fakes::ScriptedLookup> lookup = std::make_shared<fakes::ScriptedLookup>();
    std::shared_ptr<fakes::FakeDeviceBackend> phones = std::make_shared<fakes::FakeDeviceBackend>();

    void SetUp() override {
        app::Options options;
        options.store = fakes::scripted_store(tmp.path(), runner, lookup);
        options.devices = std::make_shared<device::Service>(phones);
        options.preferences_file = tmp / "ui_preferences.json";
        options.motion_clock = clock;
        build_app(options);
        // The first layout is chosen 120 ms after construction.
        ASSERT_TRUE(clock->pending(Timer::Relayout));
        EXPECT_EQ(clock->delay(Timer::Relayout), 120);
        show_active();
        fire_reflow();
        ASSERT_TRUE(app->compact_layout().has_value());
    }

    // The debounce is the test's to end: a relayout must be pending, and it
    // runs when the test says so.
    void fire_reflow() {
        ASSERT_TRUE(clock->pending(Timer::Relayout));
        EXPECT_EQ(clock->delay(Timer::Relayout), app::MainWindow::RELAYOUT_DEBOUNCE_MS);
        clock->fire(Timer::Relayout);
        drain_events();
    }
    void resize_to(int width, int height = 820) {
        window->resize(width, height);
        drain_events();
    }
    // Lays out a page as it is seen: pages that are hidden keep stale sizes.
    void show(app::Page page) {
        app->show_page(page);
        clock->finish(Timer::PageSlide);  // the slide is not what is measured here
        window->layout()->activate();
        drain_events();
    }
    static QRect in(QWidget* w, QWidget* ancestor) { return QRect(w->mapTo(ancestor, QPoint(0, 0)), w->size()); }

    void expect_arrangement(bool compact) {
        ASSERT_EQ(app->compact_layout(), compact);
        show(app::Page::Install);
        const QRect left = in(child<QWidget>(*app, "install_left"), child<QWidget>(*app, "install_workspace"));
        const QRect guide = in(child<QFrame>(*app, "install_guide"), child<QWidget>(*app, "install_workspace"));
        if (compact) {
            EXPECT_GE(guide.top(), left.bottom());
            EXPECT_EQ(guide.left(), left.left());
            EXPECT_EQ(guide.width(), left.width());
        } else {
            EXPECT_EQ(guide.left(), left.right() + 1 + 16);
            EXPECT_EQ(guide.width(), 270);
            EXPECT_EQ(guide.top(), left.top());
        }
        show(app::Page::AppleId);
        const QRect login = in(child<QFrame>(*app, "apple_login_card"), child<QWidget>(*app, "apple_columns"));
        const QRect trust = in(child<QFrame>(*app, "apple_trust"), child<QWidget>(*app, "apple_columns"));
        if (compact) {
            EXPECT_EQ(trust.top(), login.bottom() + 1 + 12);
            EXPECT_EQ(trust.width(), login.width());
        } else {
            EXPECT_EQ(trust.top(), login.top());
            EXPECT_EQ(trust.left(), login.right() + 1 + 16);
            EXPECT_EQ(trust.height(), login.height());
        }
        show(app::Page::Library);
        // The library's four buttons stand in one row at every width the window takes.
        const auto layouts = child<QWidget>(*app, "cloud_actions")->findChildren<QLayout*>();
        ASSERT_EQ(layouts.size(), 1);
        EXPECT_EQ(layouts[0]->count(), 5);  // with its stretch
        const QRect refresh = in(child<QPushButton>(*app, "cloud_refresh_btn"), child<QWidget>(*app, "cloud_actions"));
        const QRect manual = in(child<QPushButton>(*app, "cloud_manual_btn"), child<QWidget>(*app, "cloud_actions"));
        const QRect download = in(child<QPushButton>(*app, "cloud_download_btn"), child<QWidget>(*app, "cloud_actions"));
        const QRect install = in(child<QPushButton>(*app, "cloud_install_btn"), child<QWidget>(*app, "cloud_actions"));
        for (const QRect& r : {manual, download, install}) EXPECT_EQ(r.top(), refresh.top());
        EXPECT_EQ(manual.left(), refresh.right() + 1 + 8);
        EXPECT_EQ(install.right(), child<QWidget>(*app, "cloud_actions")->width() - 1);
        EXPECT_EQ(download.right() + 1 + 8, install.left());
        EXPECT_GE(download.left(), manual.right() + 1 + 8);
        EXPECT_EQ(install.width(), 210);
        expect_wrapped_labels_whole();
    }
    // Every wrapping label on a page got the height its text needs at its width.
    void expect_wrapped_labels_whole() {
        for (const auto page : {app::Page::Install, app::Page::Library, app::Page::AppleId}) {
            show(page);
            for (auto* label : app->window()->findChildren<QLabel*>()) {
                if (!label->wordWrap() || !label->isVisible()) continue;
                EXPECT_LE(label->width(), label->parentWidget()->width()) << label->text().toStdString();
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << label->text().toStdString() << "\n(width " << label->width() << " in "
                    << label->parentWidget()->objectName().toStdString() << " " << label->parentWidget()->width() << "x"
                    << label->parentWidget()->height() << ", font " << QFontInfo(label->font()).family().toStdString()
                    << " on " << QGuiApplication::platformName().toStdString() << ")";
            }
        }
    }
};

struct WidthCase {
    int width;
    bool compact;
};

class LayoutWidthTest : public LayoutTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(LayoutWidthTest, ArrangementFollowsThePageAreaWidth) {
    // The default size is wide, chosen 120 ms after the window was built.
    ASSERT_EQ(app->compact_layout(), false);
    resize_to(GetParam().width);
    if (GetParam().width != app::WINDOW_WIDTH) {
        EXPECT_EQ(app->compact_layout(), false);  // nothing before the debounce ends
        fire_reflow();
    }
    expect_arrangement(GetParam().compact);
}

// 1228 leaves exactly 950 pixels inside the page area's margins.
INSTANTIATE_TEST_SUITE_P(Widths, LayoutWidthTest,
                         ::testing::Values(WidthCase{1260, false}, WidthCase{1228, false}, WidthCase{1227, true},
                                           WidthCase{1100, true}));

// A wider face than the one the pages were drawn with (Windows without
// Segoe UI, a larger system font): wrapped texts still get every line.
TEST_F(LayoutTest, WrappedTextsKeepEveryLineUnderAWiderFont) {
    for (auto* w : window->findChildren<QWidget*>()) {
        QFont wider = w->font();
        if (wider.pixelSize() <= 0) continue;
        wider.setPixelSize(wider.pixelSize() * 3 / 2);
        w->setFont(wider);
    }
    drain_events();
    expect_wrapped_labels_whole();
}

// The main buttons stay in view, and the tables take the height that is free.
struct WindowSizeCase {
    int width, height;
};

class TablesTakeTheFreeHeight : public LayoutTest, public ::testing::WithParamInterface<WindowSizeCase> {};

TEST_P(TablesTakeTheFreeHeight, ActionRowsStayInViewAndTablesGrow) {
    const auto [width, height] = GetParam();
    resize_to(width, height);
    if (clock->pending(Timer::Relayout)) fire_reflow();
    const int viewport = height;
    for (const auto& [page, tree, button] : {std::tuple{app::Page::Library, child<QTreeView>(*app, "cloud_tree"), child<QPushButton>(*app, "cloud_install_btn")},
                                             std::tuple{app::Page::Install, child<QTreeView>(*app, "tree"), child<QPushButton>(*app, "delete_btn")}}) {
        show(page);
        const QRect shown = in(button, window);
        EXPECT_LE(shown.bottom(), viewport) << app::page_key(page) << " at " << width << "x" << height;
        // Nothing left unused below the table's card: the page fills the window, not more.
        QWidget* card = tree;
        while (card && card->property("kind").toString() != "card") card = card->parentWidget();
        ASSERT_TRUE(card) << app::page_key(page);
        const int free_below = viewport - in(card, window).bottom();
        EXPECT_LT(free_below, 200) << app::page_key(page) << " at " << width << "x" << height;
    }
    // The package field's hint is never cut: a shorter one stands in where the whole does not fit.
    const QString hint = child<QLineEdit>(*app, "ipa_entry")->placeholderText();
    const int text_room = child<QLineEdit>(*app, "ipa_entry")->width() - 2 * 14;  // the style's padding and frame
    if (width >= 1920) {
        EXPECT_EQ(hint, "Перетащите IPA сюда или выберите файл");
    }
    EXPECT_LE(child<QLineEdit>(*app, "ipa_entry")->fontMetrics().horizontalAdvance(hint), text_room) << hint.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Sizes, TablesTakeTheFreeHeight,
                         ::testing::Values(WindowSizeCase{1100, 700}, WindowSizeCase{1260, 820},
                                           WindowSizeCase{1920, 1080}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// What the user aims at stays where it is while the work it started shows
// itself: the header's button whatever the pill says, the library's buttons
// when the download's line appears, the card under an install's progress.
TEST_F(LayoutTest, NothingTheUserAimsAtMovesWhenWorkShowsItself) {
    show(app::Page::Library);
    auto where = [&](QWidget* w) {
        window->layout()->activate();
        drain_events();
        return w->mapTo(window, QPoint(0, 0));
    };
    QPushButton* support = nullptr;
    for (auto* b : window->findChildren<QPushButton*>("support_btn"))
        if (b->isVisible()) support = b;
    ASSERT_TRUE(support);
    const QPoint support_at = where(support);
    app->work().activity().set_busy(true);
    EXPECT_EQ(where(support), support_at);
    app->work().activity().set_busy(false);
    app->work().activity().report_failure();
    EXPECT_EQ(where(support), support_at);

    auto* install = child<QPushButton>(*app, "cloud_install_btn");
    const QPoint install_at = where(install);
    // A download by number that has brought its first megabyte; the tool is held until Cancel ends it.
    fakes::FakePhone phone;
    phone.serial = "UDID-A";
    phones->phones.push_back(phone);
    app->work().devices().adopt({{"UDID-A", QString("iPhone")}});
    test_support::keep_session(*runner);
    ASSERT_TRUE(test_support::sign_in_from_session(app->work().apple_id()));
    lookup->known["com.example.big"] = 111;
    lookup->size_fields["com.example.big"] = "104857600";
    runner->hold("download");
    runner->stop_ends_hold("download");
    dialogs->text_answers = {QString("111")};
    app->work().library().download_install_by_app_id();
    ASSERT_TRUE(wait_until([&] { return !runner->calls().empty() && fakes::ScriptedRunner::command_of(runner->calls().back()) == "download"; }));
    test_support::write_file(fakes::argument_after(runner->calls().back(), "-o") + ".tmp", std::string(1 << 20, 'x'));
    auto* text = child<QLabel>(*app, "download_progress_label");
    ASSERT_TRUE(wait_until([&] { return text->text().startsWith("Скачано 1,0 из 100,0 МБ"); })) << text->text().toStdString();
    EXPECT_TRUE(child<QWidget>(*app, "cloud_download_row")->isVisible());
    EXPECT_EQ(where(install), install_at);
    child<QPushButton>(*app, "cancel_download_btn")->click();
    ASSERT_TRUE(wait_until([&] { return !app->work().library().downloading_var.get(); }));
    EXPECT_EQ(where(install), install_at);

    show(app::Page::Install);
    auto* apps_refresh = child<QPushButton>(*app, "apps_refresh_btn");
    const QPoint apps_at = where(apps_refresh);
    app->work().installs().begin(workflow::InstallOrigin::File);
    app->work().installs().apply_progress(40);  // as the phone reports it
    EXPECT_TRUE(child<QLabel>(*app, "install_progress_label")->isVisible());
    EXPECT_EQ(where(apps_refresh), apps_at);
    app->work().installs().finished(nullptr, "Приложение установлено.", "Приложение установлено на iPhone.");
}

TEST_F(LayoutTest, SwitchingBackAndForthKeepsWhatTheUserDid) {
    child<QLineEdit>(*app, "email_entry")->setText("anna@example.com");
    emit child<QLineEdit>(*app, "email_entry")->textEdited("anna@example.com");
    phones->phones.push_back({});
    phones->phones.front().serial = "UDID-A";
    app->work().devices().adopt({{"UDID-A", QString("iPhone")}});
    ASSERT_TRUE(test_support::lists_read(app->work(), phones->phones.front(), {{"A", "com.a", "1"}, {"B", "com.b", "2"}},
                                         {{"Weather", "com.w", "1"}, {"Notes", "com.n", "2"}}));
    // Two more phones' labels, after the one the lists came from; the user picks the last.
    child<QComboBox>(*app, "device_combo")->addItems({"Первый — iPhone", "Второй — iPhone"});
    child<QComboBox>(*app, "device_combo")->setCurrentIndex(2);
    child<QTreeView>(*app, "tree")->selectionModel()->select(apps_table::model_of(child<QTreeView>(*app, "tree"))->index(1, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    show(app::Page::Library);
    child<QLineEdit>(*app, "cloud_search_entry")->setFocus();
    child<QLineEdit>(*app, "cloud_search_entry")->setText("not");
    emit child<QLineEdit>(*app, "cloud_search_entry")->textEdited("not");
    child<QTreeView>(*app, "cloud_tree")->selectionModel()->select(apps_table::model_of(child<QTreeView>(*app, "cloud_tree"))->index(0, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    for (const int width : {1100, 1260, 1100}) {
        resize_to(width);
        fire_reflow();
        EXPECT_TRUE(child<QLineEdit>(*app, "cloud_search_entry")->hasFocus());
        EXPECT_EQ(app->work().apple_id().email_var.get(), "anna@example.com");
        EXPECT_EQ(child<QComboBox>(*app, "device_combo")->currentText(), "Второй — iPhone");
        EXPECT_EQ(apps_table::selected_rows(child<QTreeView>(*app, "tree")).at(0).bundle_id, "com.b");
        EXPECT_EQ(apps_table::selected_rows(child<QTreeView>(*app, "cloud_tree")).at(0).bundle_id, "com.n");
        EXPECT_EQ(child<QLineEdit>(*app, "cloud_search_entry")->text(), "not");
        expect_arrangement(width == 1100);
        show(app::Page::Library);
        child<QLineEdit>(*app, "cloud_search_entry")->setFocus();
    }
}

TEST_F(LayoutTest, OnlyARealSizeChangeOfTheWindowSchedulesARelayout) {
    window->move(window->x() + 40, window->y() + 30);
    drain_events();
    EXPECT_FALSE(clock->pending(Timer::Relayout));
    QResizeEvent same(window->size(), window->size());  // a repeat of the same size
    QApplication::sendEvent(window, &same);
    EXPECT_FALSE(clock->pending(Timer::Relayout));
    auto* container = child<QWidget>(*app, "pages_container");
    QResizeEvent inner(QSize(400, 300), container->size());  // not the main window
    QApplication::sendEvent(container, &inner);
    EXPECT_FALSE(clock->pending(Timer::Relayout));

    // A drag: many sizes, one pending relayout, re-armed by each.
    const int before = clock->arms(Timer::Relayout);
    resize_to(1200);
    resize_to(1150);
    ASSERT_TRUE(clock->pending(Timer::Relayout));
    EXPECT_EQ(clock->arms(Timer::Relayout), before + 2);
    EXPECT_EQ(app->compact_layout(), false);  // nothing before the debounce ends
    fire_reflow();
    EXPECT_EQ(app->compact_layout(), true);
}

TEST_F(LayoutTest, ARelayoutDueWhileClosingDoesNothing) {
    resize_to(1100);
    ASSERT_TRUE(clock->pending(Timer::Relayout));
    app->work().jobs().close();
    EXPECT_FALSE(clock->pending(Timer::Relayout));
    app->relayout();  // had it fired anyway
    EXPECT_EQ(app->compact_layout(), false);
}

// A wrapping label answers from memory only while nothing its height depends
// on has changed: after each change it must agree with a plain QLabel.
TEST(TextLabel, RemembersAHeightOnlyWhileNothingItDependsOnChanged) {
    app::TextLabel remembering;
    QLabel plain;
    const auto both = [&](const std::function<void(QLabel&)>& change) {
        change(remembering);
        change(plain);
    };
    const auto agree = [&](int width) {
        EXPECT_EQ(remembering.heightForWidth(width), plain.heightForWidth(width)) << "at " << width;
        return plain.heightForWidth(width);
    };
    both([](QLabel& l) {
        l.setWordWrap(true);
        l.setText("Короткий текст");
    });
    const int short_text = agree(90);
    agree(300);
    agree(90);
    both([](QLabel& l) { l.setText("Текст подлиннее, которому в узкой колонке нужно несколько строк подряд"); });
    EXPECT_GT(agree(90), short_text);
    const int long_text = agree(90);
    both([](QLabel& l) {
        QFont bigger = l.font();
        bigger.setPixelSize(bigger.pixelSize() > 0 ? bigger.pixelSize() * 2 : 24);
        l.setFont(bigger);
    });
    EXPECT_GT(agree(90), long_text);
    const int bigger_font = agree(90);
    both([](QLabel& l) { l.setContentsMargins(0, 10, 0, 10); });
    EXPECT_EQ(agree(90), bigger_font + 20);
    both([&](QLabel& l) { l.setMinimumHeight(bigger_font + 60); });
    EXPECT_EQ(agree(90), bigger_font + 60);
    both([](QLabel& l) { l.setFrameStyle(QFrame::Box | QFrame::Plain); });
    agree(90);
    both([](QLabel& l) { l.setMargin(6); });
    agree(90);
    both([](QLabel& l) { l.setIndent(30); });
    agree(90);
    both([](QLabel& l) { l.setWordWrap(false); });
    agree(90);
}

// A label on one line measures itself once, the way QLabel does: after each
// change both of its size hints agree with a plain QLabel's, inside a
// style sheet that pads labels too.
TEST(TextLabel, OneLineSizeHintsAreQLabels) {
    QWidget sheet;
    sheet.setStyleSheet("QLabel#padded { padding: 4px 8px; }");
    auto* measured = new app::TextLabel(&sheet);
    auto* plain = new QLabel(&sheet);
    const std::vector<std::pair<const char*, std::function<void(QLabel&)>>> changes{
        {"plain text", [](QLabel& l) { l.setTextFormat(Qt::PlainText); l.setText("Подключите iPhone по USB"); }},
        {"Latin", [](QLabel& l) { l.setText("Tarvisk 2.1 — iPhone App Installer"); }},
        {"a tab", [](QLabel& l) { l.setText("Имя\tверсия"); }},
        {"right to left", [](QLabel& l) { l.setText("שלום עולם"); }},
        {"bold and big", [](QLabel& l) { l.setText("Установка приложений"); l.setFont(ui_fonts::font(26, true)); }},
        {"right", [](QLabel& l) { l.setAlignment(Qt::AlignRight | Qt::AlignVCenter); }},
        {"centre", [](QLabel& l) { l.setAlignment(Qt::AlignCenter); }},
        {"top left", [](QLabel& l) { l.setAlignment(Qt::AlignTop | Qt::AlignLeft); }},
        {"bottom right", [](QLabel& l) { l.setAlignment(Qt::AlignBottom | Qt::AlignRight); }},
        {"margin", [](QLabel& l) { l.setMargin(5); }},
        {"contents margins", [](QLabel& l) { l.setContentsMargins(3, 8, 1, 2); }},
        {"frame, no indent", [](QLabel& l) { l.setFrameStyle(QFrame::Box | QFrame::Plain); l.setLineWidth(2); }},
        {"indent", [](QLabel& l) { l.setIndent(12); }},
        {"left again", [](QLabel& l) { l.setAlignment(Qt::AlignLeft | Qt::AlignVCenter); }},
        // QLabel keeps the hints it had across a new minimum size (layouts
        // apply the minimum themselves): each comes with a new text here.
        {"minimum size", [](QLabel& l) { l.setMinimumSize(400, 60); l.setText("Обновить список"); }},
        {"no minimum", [](QLabel& l) { l.setMinimumSize(0, 0); l.setText("Удалить выбранное"); }},
        {"padded by the sheet", [](QLabel& l) { l.setObjectName("padded"); }},
        {"small", [](QLabel& l) { l.setFont(ui_fonts::font(10)); }},
        // Nor does QLabel measure again when it becomes selectable or stops
        // being so, though it then lays its text out as a document, whose line
        // can be taller than the font's box (Windows' fonts): a new text each.
        {"selectable", [](QLabel& l) { l.setTextInteractionFlags(Qt::TextSelectableByMouse); l.setText("Скопировать UDID"); }},
        {"not selectable", [](QLabel& l) { l.setTextInteractionFlags(Qt::NoTextInteraction); l.setText("Готово к установке"); }},
        {"empty", [](QLabel& l) { l.setText({}); }},
        {"text again", [](QLabel& l) { l.setText("● Подключён · iPhone 15 Pro · iOS 18.1"); }},
    };
    for (const auto& [what, change] : changes) {
        change(*measured);
        change(*plain);
        EXPECT_EQ(measured->sizeHint(), plain->sizeHint()) << what;
        EXPECT_EQ(measured->minimumSizeHint(), plain->minimumSizeHint()) << what;
    }
}

}  // namespace

namespace {

// A table too long for its card scrolls with the window's thin bar, as the
// page does, not with the style's wider one with arrows.
TEST_F(LayoutTest, ATablesScrollBarHasTheWindowsLook) {
    std::vector<device::AppRow> rows;
    for (int i = 0; i < 30; ++i) rows.push_back({QString("App %1").arg(i), QString("com.a%1").arg(i), "1"});
    phones->phones.push_back({});
    phones->phones.front().serial = "UDID-A";
    app->work().devices().adopt({{"UDID-A", QString("iPhone")}});
    ASSERT_TRUE(test_support::lists_read(app->work(), phones->phones.front(), test_support::listed(rows), test_support::listed(rows)));
    resize_to(1100, 700);
    fire_reflow();
    for (const auto& [page, name] : {std::pair{app::Page::Install, "tree"}, std::pair{app::Page::Library, "cloud_tree"}}) {
        show(page);
        auto* bar = child<QTreeView>(*app, name)->verticalScrollBar();
        EXPECT_TRUE(bar->isVisible()) << name;
        EXPECT_EQ(bar->width(), 10) << name;  // the sheet's width for tables' bars
    }
}

}  // namespace
