#pragma once
// The support chat: a window beside the main one where the user asks the
// maker's support, passes the conversation to a person, attaches a file and
// shows the screen for a limited time. No network failure opens a dialog:
// each becomes a grey line in the conversation.

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ui/qt_dialogs.h"
#include "core/platform.h"
#include "support/screen_share.h"
#include "support/support_chat_api.h"
#include "features/support_conversation.h"
#include "features/work_jobs.h"
#include "core/ui_poster.h"

namespace support_chat {

using Palette = std::map<QString, QString>;

// A picture of the whole screen, taken on the window thread.
QImage grab_screen();

QFont _font(int size, bool bold = false);

// What the chat takes from the shell, as a page does: the jobs its slots
// and timers run under, the dialogs, the platform its texts follow, its
// colours; and the screen and the road its frames take, which tests replace.
struct ChatKit {
    ChatKit(workflow::Jobs& jobs_, dialogs::Dialogs& dialogs_, Palette palette_)
        : jobs(jobs_), dialogs(dialogs_), palette(std::move(palette_)) {}
    workflow::Jobs& jobs;
    dialogs::Dialogs& dialogs;
    Palette palette;
    platform::Platform platform = platform::host();
    std::function<QImage()> grab_screen = &support_chat::grab_screen;
    // None: frames go to the conversation's support server.
    FrameSender send_frame;
    int frame_interval_ms = SCREEN_FRAME_MS;
};

class SupportChat final {
public:
    // The window on `conversation`, which the working layer owns; the screen
    // share's frame worker is one of the kit's jobs, ended with the chat.
    SupportChat(QMainWindow* root, ChatKit kit, Conversation& conversation);
    ~SupportChat();
    SupportChat(const SupportChat&) = delete;
    SupportChat& operator=(const SupportChat&) = delete;

    // The window on the conversation.
    void open();
    // The way out: nothing more of the chat runs; the share and its frames stop.
    void shut();
    void close();
    void send();
    Conversation& conversation() { return conversation_; }
    // The chat's window while it is open.
    QWidget* window() const { return window_.data(); }
    void note(const QString& text);
    // Shows up to EARLIER_STEP more of the messages kept behind the feed's top button.
    void show_earlier();

    // Attachments.
    void choose_attachment();
    void clear_attachment();
    const std::optional<Attachment>& attachment() const { return _attachment; }

    // Screen sharing: the user's buttons, and the share they start.
    bool sharing() const { return share_->state_var.get().on; }
    ScreenShare& share() { return *share_; }
    void toggle_screen_share();
    void start_screen_share();
    void stop_screen_share(const std::optional<QString>& said = std::nullopt);

    const Palette& palette() const { return kit_.palette; }
    // Where the share bar is in a capture of the primary screen, in the
    // capture's pixels; empty while no bar shows.
    QRect share_bar_in(const QImage& capture) const;

private:
    void _bubble(const QString& author, const QString& text, const std::optional<QString>& image = std::nullopt);
    void _show_preview();
    void _hide_preview();
    std::optional<QPixmap> _thumbnail(const QString& path, int longest_side);
    void _build_share_bar();
    void _remove_share_bar();
    void _place_share_bar();
    void show_share_state(const ShareState& state);
    void _sync_share_button();
    QString color(const char* name) const;
    QString _warn_color() const;
    QString _warn_bg() const;

    QPointer<QMainWindow> root;
    ChatKit kit_;
    QPointer<QWidget> window_;
    std::vector<QPixmap> _images;
    std::optional<Attachment> _attachment;
    QPointer<QFrame> _preview_bar;
    QPointer<QWidget> _share_bar;
    QPointer<QLabel> _share_label;
    // The conversation whose user agreed to show the screen.
    std::optional<std::int64_t> share_agreed_for_;
    std::unique_ptr<QObject> _move_bind;
    // The open window's widgets.
    QPointer<QLabel> level_label;
    QPointer<QScrollArea> feed;
    QPointer<QWidget> _preview_holder;
    QPointer<QPushButton> attach_btn, send_btn, human_btn, owner_btn, share_btn;
    QPointer<QLineEdit> entry;

    void build_window();
    QPushButton* button(QWidget* parent, const QString& text, const QString& background, const QString& hover,
                        const QString& text_color, const QFont& font, int radius);
    // The feed: one style sheet for every bubble (a sheet per widget made
    // long conversations slow), bubbles added a few per turn of the event
    // loop, and only the newest MAX_SHOWN_MESSAGES of a loaded conversation
    // shown until the user asks for earlier ones.
    QString feed_style_sheet() const;
    void insert_into_feed(QWidget* widget, int index);
    void add_bubble(const Message& message, const std::optional<QString>& image, int index);
    void drain_pending();
    void sync_earlier_button();
    void clear_feed();
    void forget_feed();
    std::deque<std::pair<Message, std::optional<QString>>> pending_;
    std::vector<Message> earlier_;
    QPointer<QPushButton> earlier_btn_;
    QPointer<QTimer> drain_job_;

    std::unique_ptr<QObject> window_filter_;
    bool follow_end_ = false;  // the feed keeps showing its end as it grows
    Conversation& conversation_;
    std::unique_ptr<ScreenShare> share_;
    // What the chat follows of its conversation and its share; declared
    // after them, so it ends first.
    observable::Subscriptions following_;
    void show_feed_change(const FeedChange& change);
    void show_answerer(const QString& text);
    void set_sending(bool sending);
    void show_messages(const std::vector<Message>& messages, std::size_t from);
};

}  // namespace support_chat
