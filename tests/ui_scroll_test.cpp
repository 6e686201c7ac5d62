#include "ui/ui_scroll.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "test_support.h"

namespace {

using ui_scroll::VerticalScrollFrame;

bool send_wheel(QWidget* target, int delta) {
    QWheelEvent event(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted();
}

class ScrollFrameTest : public ::testing::Test {
protected:
    QWidget window;
    VerticalScrollFrame* frame = nullptr;
    QTreeView* table = nullptr;
    QScrollBar* lonely_bar = nullptr;
    QLabel* label = nullptr;

    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        ui_scroll::Options options;
        options.max_content_width = 1240;
        options.scroll_step = 48;
        frame = new VerticalScrollFrame(&window, options);
        layout->addWidget(frame);
        auto* column = new QVBoxLayout(frame->content());
        label = new QLabel("page text");
        label->setMinimumHeight(900);
        column->addWidget(label);
        table = new QTreeView;
        auto* model = new QStandardItemModel(100, 1, table);
        for (int i = 0; i < 100; ++i) model->setItem(i, 0, new QStandardItem(QString::number(i)));
        table->setModel(model);
        table->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        table->setFixedHeight(200);
        column->addWidget(table);
        // A scrollbar in a box of its own, with no table beside it.
        auto* box = new QWidget;
        lonely_bar = new QScrollBar(Qt::Vertical, box);
        lonely_bar->setFixedHeight(100);
        box->setFixedHeight(100);
        column->addWidget(box);
        window.resize(800, 600);
        window.show();
        test_support::drain_events();
        frame->set_scroll_active(true);
    }
    int page() const { return frame->verticalScrollBar()->value(); }
    int rows() const { return table->verticalScrollBar()->value(); }
};

TEST_F(ScrollFrameTest, OverATableOnlyTheTableMoves) {
    EXPECT_TRUE(send_wheel(table->viewport(), -120));
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(page(), 0);
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
    EXPECT_TRUE(send_wheel(table->viewport(), -240));  // already at its end
    EXPECT_EQ(page(), 0);
    EXPECT_TRUE(send_wheel(table->verticalScrollBar(), 120));
    EXPECT_EQ(rows(), table->verticalScrollBar()->maximum() - 3);
    EXPECT_EQ(page(), 0);
    EXPECT_TRUE(send_wheel(table->header()->viewport(), 120));  // over the heading: the table too
    EXPECT_EQ(rows(), table->verticalScrollBar()->maximum() - 6);
    EXPECT_EQ(page(), 0);
}

TEST_F(ScrollFrameTest, PageScrollbarStyleLeavesTheTablesOwn) {
    ui_scroll::Options options;
    options.scrollbar_handle_color = "#123456";
    options.scrollbar_track_color = "#654321";
    VerticalScrollFrame styled(nullptr, options);
    auto* tree = new QTreeView(styled.content());
    auto* model = new QStandardItemModel(100, 1, tree);
    tree->setModel(model);
    tree->setFixedSize(200, 200);
    styled.resize(300, 300);
    styled.show();
    test_support::drain_events();
    // The table's bar keeps the window-wide look: the page's track colour never reaches it.
    auto* bar = tree->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const QImage picture = bar->grab().toImage();
    EXPECT_NE(picture.pixelColor(bar->width() / 2, bar->height() - 3), QColor("#654321"));
}

TEST_F(ScrollFrameTest, ElsewhereThePageMovesByItsStep) {
    EXPECT_TRUE(send_wheel(label, -120));
    EXPECT_EQ(page(), 48);
    EXPECT_TRUE(send_wheel(lonely_bar, -240));  // a scrollbar with no table beside it
    EXPECT_EQ(page(), 48 * 3);
    EXPECT_TRUE(send_wheel(label, 0));  // no delta: one notch down
    EXPECT_EQ(page(), 48 * 4);
    EXPECT_TRUE(send_wheel(label, 30));  // a small delta still moves a notch
    EXPECT_EQ(page(), 48 * 3);
}

TEST_F(ScrollFrameTest, APageThatFitsDoesNotMoveButTakesTheEvent) {
    label->setMinimumHeight(10);
    table->setFixedHeight(50);
    window.resize(800, 1200);
    test_support::drain_events();
    ASSERT_EQ(frame->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(send_wheel(label, -120));
    EXPECT_EQ(page(), 0);
}

TEST_F(ScrollFrameTest, InactivePageHasNoHandlersAndGetsThemBack) {
    auto bound = frame->wheel_bound();
    EXPECT_NE(std::find(bound.begin(), bound.end(), table->viewport()), bound.end());
    EXPECT_NE(std::find(bound.begin(), bound.end(), label), bound.end());
    frame->set_scroll_active(false);
    EXPECT_TRUE(frame->wheel_bound().empty());
    frame->set_scroll_active(true);
    table->verticalScrollBar()->setValue(0);
    EXPECT_TRUE(send_wheel(table->viewport(), -120));
    EXPECT_EQ(rows(), 3);
}

TEST(ScrollFrameNotches, FromWheelDeltas) {
    EXPECT_EQ(VerticalScrollFrame::notches_of(120), -1);
    EXPECT_EQ(VerticalScrollFrame::notches_of(-360), 3);
    EXPECT_EQ(VerticalScrollFrame::notches_of(0), 1);
    EXPECT_EQ(VerticalScrollFrame::notches_of(-5), 1);
    EXPECT_EQ(VerticalScrollFrame::notches_of(5), -1);
}

struct WidthCase {
    int visible;
    int x;
    int width;
};

class ContentWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ContentWidth, IsCappedAndCentred) {
    QWidget window;
    ui_scroll::Options options;
    options.max_content_width = 1240;
    VerticalScrollFrame frame(&window, options);
    new QLabel("x", frame.content());
    frame.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frame.resize(GetParam().visible, 400);
    window.show();
    test_support::drain_events();
    ASSERT_EQ(frame.viewport()->width(), GetParam().visible);
    EXPECT_EQ(frame.content()->geometry().x(), GetParam().x);
    EXPECT_EQ(frame.content()->width(), GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(Widths, ContentWidth, ::testing::Values(WidthCase{1500, 130, 1240}, WidthCase{1000, 0, 1000}));

}  // namespace
