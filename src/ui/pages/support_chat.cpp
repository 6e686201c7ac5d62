// The support chat window and its conversation with the support server.
#include "ui/pages/support_chat.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/widgets.h"
#include "core/error_log.h"
#include "ui/ui_close.h"
#include "ui/ui_fonts.h"

namespace support_chat {
namespace {

constexpr const char* LEVEL_BOT = "Отвечает помощник Tarvisk";
constexpr const char* SEND_TEXT = "Отправить";
constexpr int ATTACH_ICON_PX = 20;

QLabel* text_label(QWidget* parent, const QString& text, const QString& color, const QFont& font) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // texts come from the server and the user
    label->setText(text);
    label->setFont(font);
    label->setStyleSheet(QString("color: %1; background: transparent; border: none;").arg(color));
    return label;
}

QHBoxLayout* row_with_margins(int left, int top, int right, int bottom, int spacing = 8) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(left, top, right, bottom);
    row->setSpacing(spacing);
    return row;
}

}  // namespace

QFont _font(int size, bool bold) { return ui_fonts::font(size, bold); }

SupportChat::SupportChat(QMainWindow* root_, ChatKit kit, Conversation& conversation)
    : root(root_), kit_(std::move(kit)), conversation_(conversation) {
    FrameSender send = kit_.send_frame;
    if (!send)
        send = [endpoint = conversation_.endpoint()](std::int64_t id, const PreparedFrame& frame, std::stop_token stop) {
            return send_frame(endpoint, id, frame.bytes, frame.content_type, std::move(stop));
        };
    share_ = std::make_unique<ScreenShare>(kit_.jobs.lifecycle().jobs(), std::move(send), kit_.frame_interval_ms);
    following_ += share_->state_var.subscribe([this](const ShareState& state) { show_share_state(state); });
    following_ += share_->refused_var.subscribe([this](bool) { _sync_share_button(); });
    following_ += share_->said_var.subscribe([this](const QString& said) { note(said); });
    // What the conversation publishes reaches only an open window.
    following_ += conversation_.feed_var.subscribe([this](const FeedChange& change) { show_feed_change(change); });
    following_ += conversation_.answerer_var.subscribe([this](const QString& text) { show_answerer(text); });
    following_ += conversation_.sending_var.subscribe([this](bool sending) { set_sending(sending); });
}

SupportChat::~SupportChat() {
    shut();
    if (window_) conversation_.let_go();
    forget_feed();
    following_.clear();
    // Waits for the frame on its way, if any.
    share_.reset();
    if (window_) delete window_.data();
}

void SupportChat::shut() { share_->stop(); }

QString SupportChat::color(const char* name) const {
    const auto it = kit_.palette.find(name);
    return it == kit_.palette.end() ? QString("#000000") : it->second;
}

QString SupportChat::_warn_color() const {
    const auto it = kit_.palette.find("WARNING");
    return it == kit_.palette.end() ? QString("#8F5E14") : it->second;
}

QString SupportChat::_warn_bg() const {
    const auto it = kit_.palette.find("WARNING_BG");
    return it == kit_.palette.end() ? QString("#FBF1DE") : it->second;
}

QPushButton* SupportChat::button(QWidget* parent, const QString& text, const QString& background, const QString& hover,
                                 const QString& text_color, const QFont& font, int radius) {
    auto* b = new QPushButton(text, parent);
    // In a dialog Return would also press the first button: Return belongs to the entry.
    b->setAutoDefault(false);
    b->setFont(font);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    // A fill close to the window's own gets an edge, so it still reads as a button.
    const QString edge = background == color("FIELD") ? QString("1px solid %1").arg(color("CONTROL_BORDER")) : "none";
    b->setStyleSheet(QString("QPushButton { background: %1; color: %3; border: %6; border-radius: %4px; padding: 0 10px; }"
                             "QPushButton:hover { background: %2; }"
                             "QPushButton:disabled { color: %5; }"
                             // The main window's ring: dark, 2 px, whatever the fill.
                             "QPushButton:focus { border: 2px solid %7; outline: none; }")
                         .arg(background, hover, text_color)
                         .arg(radius)
                         .arg(color("TEXT3"), edge, color("TEXT")));
    return b;
}

// ---- the window ---------------------------------------------------------------------------

void SupportChat::open() {
    if (window_) {
        window_->raise();
        window_->activateWindow();
        if (entry) entry->setFocus();
        return;
    }
    // A server that refused frames is asked again in a new window.
    share_->ask_again();
    build_window();
    _sync_share_button();
    if (_attachment) _show_preview();
    conversation_.attach();
    window_->show();
    // People open the chat to ask: the keyboard starts in the question field.
    entry->setFocus(Qt::OtherFocusReason);
}

void SupportChat::build_window() {
    // A modeless dialog: beside the main window and above it, and announced
    // as a window of its own by screen readers.
    auto* w = new QDialog(root);
    w->setModal(false);
    window_ = w;
    w->setObjectName("support_chat");
    w->setWindowTitle("Поддержка Tarvisk");
    w->resize(460, 560);
    w->setMinimumSize(420, 460);
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QString("QWidget#support_chat { background: %1; }").arg(color("BG")));
    window_filter_ = std::make_unique<ui_close::CloseRedirect>([this] { close(); });
    w->installEventFilter(window_filter_.get());
    QObject::connect(w, &QDialog::rejected, w, kit_.jobs.guarded([this] { close(); }));  // Escape

    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QFrame(w);
    header->setFixedHeight(58);
    header->setStyleSheet(QString("background: %1; border: none; border-radius: 0;").arg(color("CARD")));
    auto* header_column = new QVBoxLayout(header);
    header_column->setContentsMargins(18, 12, 18, 10);
    header_column->setSpacing(0);
    header_column->addWidget(text_label(header, "Онлайн-поддержка", color("TEXT"), _font(15, true)));
    header_column->addStretch(1);
    level_label = text_label(header, LEVEL_BOT, color("TEXT2"), _font(10));
    level_label->setObjectName("support_level");
    header_column->addWidget(level_label);
    column->addWidget(header);

    feed = new QScrollArea(w);
    feed->setObjectName("support_feed");
    feed->setWidgetResizable(true);
    feed->setFrameShape(QFrame::NoFrame);
    feed->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    feed->setStyleSheet(feed_style_sheet());
    auto* body = new QWidget(feed);
    auto* body_column = new QVBoxLayout(body);
    body_column->setContentsMargins(0, 0, 0, 0);
    body_column->setSpacing(0);
    body_column->addStretch(1);
    feed->setWidget(body);
    feed->setAccessibleName("Переписка с поддержкой");
    follow_end_ = false;
    QScrollBar* bar = feed->verticalScrollBar();
    QObject::connect(bar, &QScrollBar::rangeChanged, bar, [this, bar](int, int maximum) {
        if (follow_end_) bar->setValue(maximum);
    });
    QObject::connect(bar, &QScrollBar::actionTriggered, bar, [this](int) { follow_end_ = false; });
    auto* feed_box = new QVBoxLayout;
    feed_box->setContentsMargins(12, 12, 12, 12);
    feed_box->addWidget(feed);
    column->addLayout(feed_box, 1);  // the only block that takes extra height

    _preview_holder = new QWidget(w);
    auto* holder_column = new QVBoxLayout(_preview_holder);
    holder_column->setContentsMargins(0, 0, 0, 0);
    holder_column->setSpacing(0);
    auto* holder_box = new QVBoxLayout;
    holder_box->setContentsMargins(12, 0, 12, 0);
    holder_box->addWidget(_preview_holder);
    column->addLayout(holder_box);

    auto* input = row_with_margins(12, 0, 12, 8);
    attach_btn = button(w, QString(), color("FIELD"), color("HOVER_SOFT"), color("TEXT"), _font(15), 10);
    // The clip in the text colour: a colour emoji's own greys were too faint on the field.
    attach_btn->setIcon(app::glyph_icon("📎", _font(15), QColor(color("TEXT")), ATTACH_ICON_PX));
    attach_btn->setIconSize(QSize(ATTACH_ICON_PX, ATTACH_ICON_PX));
    attach_btn->setObjectName("support_attach");
    attach_btn->setFixedSize(36, 40);
    attach_btn->setAccessibleName("Прикрепить файл или фото");
    attach_btn->setToolTip("Прикрепить файл или фото");
    QObject::connect(attach_btn, &QPushButton::clicked, attach_btn, kit_.jobs.guarded([this] { choose_attachment(); }));
    entry = new QLineEdit(w);
    entry->setObjectName("support_entry");
    entry->setFixedHeight(40);
    entry->setFont(_font(12));
    entry->setPlaceholderText("Опишите вопрос");
    app::set_field_texts(entry, color("TEXT"), color("TEXT3"));
    entry->setAccessibleName("Вопрос в поддержку");
    entry->setStyleSheet(QString("QLineEdit { background: %1; border: 1px solid %2; border-radius: 10px; padding: 0 10px; }"
                                 "QLineEdit:focus { border: 2px solid %3; padding: 0 9px; }")
                             .arg(color("FIELD"), color("LINE"), color("ACCENT")));
    QObject::connect(entry, &QLineEdit::returnPressed, entry, kit_.jobs.guarded([this] { send(); }));
    send_btn = button(w, SEND_TEXT, color("ACCENT"), color("ACCENT_HOVER"), color("ON_ACCENT"), _font(12, true), 10);
    send_btn->setObjectName("support_send");
    send_btn->setFixedSize(110, 40);
    QObject::connect(send_btn, &QPushButton::clicked, send_btn, kit_.jobs.guarded([this] { send(); }));
    input->addWidget(attach_btn);
    input->addWidget(entry, 1);
    input->addWidget(send_btn);
    column->addLayout(input);

    auto* escalation = row_with_margins(12, 0, 12, 6);
    human_btn = button(w, "Не помогло — позвать специалиста", color("FIELD"), color("HOVER_SOFT"), color("TEXT"), _font(11), 8);
    human_btn->setObjectName("support_human");
    human_btn->setFixedHeight(32);
    owner_btn = button(w, "Нужен владелец", color("FIELD"), color("HOVER_SOFT"), color("TEXT"), _font(11), 8);
    owner_btn->setObjectName("support_owner");
    owner_btn->setFixedSize(140, 32);
    QObject::connect(human_btn, &QPushButton::clicked, human_btn, kit_.jobs.guarded([this] { conversation_.escalate(2); }));
    QObject::connect(owner_btn, &QPushButton::clicked, owner_btn, kit_.jobs.guarded([this] { conversation_.escalate(3); }));
    escalation->addWidget(human_btn, 1);
    escalation->addWidget(owner_btn);
    column->addLayout(escalation);

    auto* share = row_with_margins(12, 0, 12, 12);
    share_btn = button(w, "Показать мой экран поддержке", color("FIELD"), color("HOVER_SOFT"), color("TEXT"), _font(11), 8);
    share_btn->setObjectName("support_share");
    share_btn->setFixedHeight(32);
    QObject::connect(share_btn, &QPushButton::clicked, share_btn,
                     kit_.jobs.guarded([this] { toggle_screen_share(); }));
    share->addWidget(share_btn);
    column->addLayout(share);
    w->setTabOrder(entry, send_btn);
}

void SupportChat::close() {
    conversation_.let_go();
    forget_feed();
    if (window_) {
        window_->removeEventFilter(window_filter_.get());
        window_->hide();
        window_->deleteLater();
    }
    window_ = nullptr;
    _preview_bar = nullptr;
}

// ---- the conversation -----------------------------------------------------------------

void SupportChat::send() {
    if (!entry) return;
    const QString text = entry->text().trimmed();
    const std::optional<Attachment> file = _attachment;
    if (text.isEmpty() && !file) return;
    entry->clear();
    _bubble("user", text, file && file->is_image ? std::optional<QString>(file->path) : std::nullopt);
    clear_attachment();
    conversation_.ask(text, file);
}

void SupportChat::set_sending(bool sending) {
    if (!send_btn) return;
    send_btn->setEnabled(!sending);
    send_btn->setText(sending ? QString("…") : QString(SEND_TEXT));
}

void SupportChat::show_answerer(const QString& text) {
    if (level_label) level_label->setText(text.isEmpty() ? QString(LEVEL_BOT) : text);
}

void SupportChat::show_feed_change(const FeedChange& change) {
    if (!window_) return;
    switch (change.kind) {
        case FeedChange::Kind::Bubble: _bubble(change.author, change.text, change.image); return;
        case FeedChange::Kind::Note: note(change.text); return;
        case FeedChange::Kind::Afresh: clear_feed(); return;
        case FeedChange::Kind::Messages: show_messages(change.messages, change.from); return;
    }
}

}  // namespace support_chat
