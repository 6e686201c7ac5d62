// The support chat's conversation feed: bubbles, grey notes, long
// conversations and long words.
#include <QFileInfo>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include <cmath>

#include "ui/pages/support_chat.h"

namespace support_chat {
namespace {

// Bubbles made in one turn of the event loop: enough to fill the window at
// once, few enough that typing never waits for a long conversation.
constexpr std::size_t BUBBLES_PER_TURN = 40;
constexpr int BUBBLE_TEXT_WIDTH = 300;

QLabel* feed_label(QWidget* parent, const QString& text, const char* object_name, const QFont& font) {
    auto* label = new QLabel(parent);
    label->setObjectName(object_name);
    label->setTextFormat(Qt::PlainText);  // texts come from the server and the user
    label->setText(text);
    label->setFont(font);
    return label;
}

bool has_word_wider_than(const QString& text, const QFontMetrics& metrics, int width) {
    static const QRegularExpression spaces("\\s+");
    for (const QString& word : text.split(spaces, Qt::SkipEmptyParts))
        if (metrics.horizontalAdvance(word) > width) return true;
    return false;
}

// A message's text, selectable. Qt's labels never break inside a word, so a
// text with a word wider than the bubble (a long link) is shown by a
// read-only text view that wraps anywhere such a word needs it.
QWidget* message_text(QWidget* parent, const QString& text) {
    const QFont font = _font(12);
    const QFontMetrics metrics(font);
    if (!has_word_wider_than(text, metrics, BUBBLE_TEXT_WIDTH)) {
        auto* body = feed_label(parent, text, "bubble_text", font);
        body->setWordWrap(true);
        // Wrapped at the bubble's width: a wrapped label would otherwise pick a narrow column of its own.
        int widest = 0;
        for (const QString& line : text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
        body->setFixedWidth(std::min(BUBBLE_TEXT_WIDTH, widest + 2));
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return body;
    }
    auto* body = new QTextEdit(parent);
    body->setObjectName("bubble_text");
    body->setFont(font);
    body->setReadOnly(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->setFrameShape(QFrame::NoFrame);
    body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    body->document()->setDocumentMargin(0);
    body->setPlainText(text);
    body->setFixedWidth(BUBBLE_TEXT_WIDTH);
    body->document()->setTextWidth(BUBBLE_TEXT_WIDTH);
    body->setFixedHeight(int(std::ceil(body->document()->size().height())));
    body->viewport()->setAutoFillBackground(false);
    return body;
}

}  // namespace

QString SupportChat::feed_style_sheet() const {
    return QString("QScrollArea, QScrollArea > QWidget > QWidget { background: %1; }"
                   "QScrollBar:vertical { background: %1; width: 8px; margin: 0; border: none; }"
                   "QScrollBar::handle:vertical { background: %2; border-radius: 4px; min-height: 24px; }"
                   "QScrollBar::handle:vertical:hover { background: %3; }"
                   "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                   "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
                   "QFrame#bubble { background: %4; border: 1px solid %2; border-radius: 12px; }"
                   "QFrame#bubble[own=\"true\"] { background: %5; border: none; }"
                   "QLabel, QTextEdit#bubble_text { background: transparent; border: none; color: %6; }"
                   "QLabel#bubble_author, QLabel#support_note { color: %3; }"
                   "QLabel#bubble_file { color: %7; }"
                   "QPushButton#support_earlier { background: %8; color: %6; border: none; border-radius: 8px;"
                   " padding: 6px 12px; }"
                   "QPushButton#support_earlier:hover { background: %9; }")
        .arg(color("BG"), color("LINE"), color("TEXT3"), color("CARD"), color("ACCENT_DARK"), color("TEXT"),
             color("TEXT2"), color("FIELD"), color("HOVER_SOFT"));
}

void SupportChat::insert_into_feed(QWidget* widget, int index) {
    auto* column = static_cast<QVBoxLayout*>(feed->widget()->layout());
    // The stretch that keeps short conversations at the bottom stays last.
    column->insertWidget(index < 0 ? column->count() - 1 : index, widget);
}

void SupportChat::_bubble(const QString& author, const QString& text, const std::optional<QString>& image) {
    if (!window_ || !feed) return;
    // Behind bubbles still waiting to be made: the feed keeps its order.
    if (!pending_.empty()) {
        pending_.push_back({Message{author, text}, image});
        return;
    }
    add_bubble(Message{author, text}, image, -1);
}

void SupportChat::add_bubble(const Message& message, const std::optional<QString>& image, int index) {
    auto* holder = new QWidget(feed->widget());
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(0);
    const bool own = message.author == "user";
    auto* bubble = new QFrame(holder);
    bubble->setObjectName("bubble");
    bubble->setProperty("own", own);
    auto* column = new QVBoxLayout(bubble);
    column->setContentsMargins(12, 8, 12, 0);
    column->setSpacing(0);
    column->addWidget(feed_label(bubble, shown_author(message.author), "bubble_author", _font(9, true)));
    if (!message.body.isEmpty()) {
        column->addSpacing(2);
        column->addWidget(message_text(bubble, message.body));
        column->addSpacing(image ? 4 : 10);
    }
    if (image) {
        column->addSpacing(2);
        if (auto picture = _thumbnail(*image, 260)) {
            auto* shown = new QLabel(bubble);
            shown->setObjectName("bubble_image");
            shown->setPixmap(*picture);
            column->addWidget(shown);
        } else {
            column->addWidget(feed_label(bubble, "📎 " + QFileInfo(*image).fileName(), "bubble_file", _font(11)));
        }
        column->addSpacing(10);
    }
    if (message.body.isEmpty() && !image) column->addSpacing(10);
    if (own) {
        row->addSpacing(60);
        row->addStretch(1);
        row->addWidget(bubble);
    } else {
        row->addWidget(bubble);
        row->addStretch(1);
        row->addSpacing(60);
    }
    insert_into_feed(holder, index);
    if (index >= 0) return;  // an earlier message: the user is reading the top
    // The feed shows its very end once the new bubble has its size (the
    // range grows as the layout settles), until the user scrolls away.
    follow_end_ = true;
    feed->verticalScrollBar()->setValue(feed->verticalScrollBar()->maximum());
}

void SupportChat::drain_pending() {
    drain_job_ = nullptr;
    if (!window_ || !feed) return;
    for (std::size_t made = 0; made < BUBBLES_PER_TURN && !pending_.empty(); ++made) {
        auto [message, image] = std::move(pending_.front());
        pending_.pop_front();
        add_bubble(message, image, -1);
    }
    if (!pending_.empty()) drain_job_ = kit_.jobs.after(0, [this] { drain_pending(); });
}

void SupportChat::show_messages(const std::vector<Message>& messages, std::size_t from) {
    if (!window_ || !feed) return;
    std::size_t shown_from = from;
    // A conversation loaded whole shows its newest part; the rest waits behind a button.
    if (from == 0 && messages.size() > MAX_SHOWN_MESSAGES) {
        shown_from = messages.size() - MAX_SHOWN_MESSAGES;
        earlier_.insert(earlier_.end(), messages.begin(), messages.begin() + std::ptrdiff_t(shown_from));
        sync_earlier_button();
    }
    for (std::size_t i = shown_from; i < messages.size(); ++i) pending_.push_back({messages[i], std::nullopt});
    if (!drain_job_) drain_pending();
}

void SupportChat::show_earlier() {
    if (!feed || earlier_.empty()) return;
    const std::size_t count = std::min(EARLIER_STEP, earlier_.size());
    const std::size_t first = earlier_.size() - count;
    const int top = earlier_btn_ ? 1 : 0;
    for (std::size_t i = first; i < earlier_.size(); ++i) add_bubble(earlier_[i], std::nullopt, top + int(i - first));
    earlier_.resize(first);
    sync_earlier_button();
}

void SupportChat::sync_earlier_button() {
    if (earlier_.empty()) {
        if (earlier_btn_) delete earlier_btn_.data();
        return;
    }
    if (!earlier_btn_) {
        earlier_btn_ = new QPushButton(feed->widget());
        earlier_btn_->setObjectName("support_earlier");
        earlier_btn_->setAutoDefault(false);
        earlier_btn_->setCursor(Qt::PointingHandCursor);
        earlier_btn_->setFont(_font(10));
        QObject::connect(earlier_btn_, &QPushButton::clicked, earlier_btn_,
                         kit_.jobs.guarded([this] { show_earlier(); }));
        insert_into_feed(earlier_btn_, 0);
    }
    earlier_btn_->setText(QString("Показать более ранние сообщения (%1)").arg(earlier_.size()));
}

void SupportChat::note(const QString& text) {
    if (!window_ || !feed) return;
    auto* note = feed_label(feed->widget(), text, "support_note", _font(10));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    note->setContentsMargins(0, 6, 0, 6);
    insert_into_feed(note, -1);
}

void SupportChat::forget_feed() {
    ui_poster::Poster::cancel(drain_job_);
    pending_.clear();
    earlier_.clear();
}

void SupportChat::clear_feed() {
    forget_feed();
    auto* column = static_cast<QVBoxLayout*>(feed->widget()->layout());
    while (column->count() > 1) {  // the stretch at the end stays
        QLayoutItem* item = column->takeAt(0);
        delete item->widget();
        delete item;
    }
}

}  // namespace support_chat
