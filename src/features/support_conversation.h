#pragma once
// The support conversation without its window: the kept conversation's
// number, how much of it is shown, questions, escalations, polls and loads
// sent one at a time and in order, and which window a reply belongs to.
// What the open window shows is published here; the chat window follows it.

#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "core/net_loader.h"
#include "core/observable.h"
#include "features/work_jobs.h"
#include "support/support_chat_api.h"

namespace support_chat {

// One change of what the open window shows.
struct FeedChange {
    enum class Kind {
        Bubble,    // `author` says `text` (with `image`)
        Note,      // a grey line, `text`: what happened, never a dialog
        Afresh,    // the conversation is shown afresh from the server
        Messages,  // `messages` of the kept conversation, from index `from` on (0: all of it)
    };
    Kind kind = Kind::Note;
    QString author;
    QString text;
    std::optional<QString> image;
    std::vector<Message> messages;
    std::size_t from = 0;
};

class Conversation {
public:
    // Requests run as jobs of `jobs`; their replies come back on the window thread.
    Conversation(Endpoint endpoint, QString app_version, workflow::Jobs& jobs);
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // A window opens on the conversation: the greeting, or the kept
    // conversation loaded afresh and polled.
    void attach();
    // The window closed: nothing more is published for it; replies still count.
    void let_go();
    bool attached() const { return attached_; }

    // A question (and a file) the window has already shown as the user's.
    void ask(const QString& text, const std::optional<Attachment>& file);
    // Passes the conversation to a specialist (2) or the owner (3).
    void escalate(int level);
    // The conversation as a poll or a load brought it.
    void apply_thread(const std::vector<Message>& messages);
    void schedule_poll();

    std::optional<std::int64_t> thread_id() const { return thread_id_; }
    const Endpoint& endpoint() const { return endpoint_; }
    // How many of the conversation's messages the window shows.
    int seen() const { return seen_; }
    // The next poll's timer while one is armed.
    QTimer* poll_timer() const { return poll_job_.data(); }

    // Each set is one change of the open window's feed.
    observable::Published<FeedChange, Conversation> feed_var;
    // Who answers now, under the window's title; empty while the assistant does.
    observable::Published<QString, Conversation> answerer_var;
    // A question or a load is on its way: the send button waits.
    observable::Published<bool, Conversation> sending_var{false};

private:
    template <class Work, class Done>
    void run_worker(const char* name, Work work, Done done);
    void after_send(const support_chat::Exchange& exchange, int generation);
    void waiting(int level);
    void poll();
    void reload();
    void note(const QString& text) { feed_var.set({FeedChange::Kind::Note, {}, text, std::nullopt, {}, 0}); }
    // Requests go out one at a time, in order: a poll never overlaps a
    // question, so the count of what the server holds stays right. `start`
    // begins one and its reply calls lane_next().
    void in_lane(std::function<void()> start);
    void lane_next();

    Endpoint endpoint_;
    QString app_version_;
    workflow::Jobs& jobs_;
    bool attached_ = false;
    std::optional<std::int64_t> thread_id_;
    int seen_ = 0;
    QPointer<QTimer> poll_job_;
    std::deque<std::function<void()>> lane_;
    bool lane_busy_ = false;
    // Which window a reply belongs to: a reply meant for a closed window
    // never lands in the next one, which loads the conversation afresh.
    int window_generation_ = 0;
    // An open window polls every few seconds: the network stays loaded
    // between its polls rather than being given back and loaded again.
    std::optional<net_loader::KeepLoaded> keep_network_;
};

}  // namespace support_chat
