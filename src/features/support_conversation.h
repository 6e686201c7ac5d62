#pragma once
// The support conversation without its window: the kept conversation's
// number, how much of it is shown, questions, escalations, polls and loads
// sent one at a time and in order, and which window a reply belongs to.
// The chat window shows what it reports through ConversationView.

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/jobs.h"
#include "core/net_loader.h"
#include "support/support_chat_api.h"
#include "core/ui_poster.h"

namespace support_chat {

// What a conversation shows; the chat window is the one view.
class ConversationView {
public:
    virtual ~ConversationView() = default;
    virtual void show_bubble(const QString& author, const QString& text, const std::optional<QString>& image) = 0;
    // A grey line: what happened, never a dialog.
    virtual void show_note(const QString& text) = 0;
    // Who answers now, under the window's title.
    virtual void show_answerer(const QString& text) = 0;
    // A question or a load is on its way: the send button waits.
    virtual void set_sending(bool sending) = 0;
    // The conversation is shown afresh from the server.
    virtual void clear_messages() = 0;
    // Messages of the kept conversation, from index `from` on (0: all of it).
    virtual void show_messages(const std::vector<Message>& messages, std::size_t from) = 0;
};

class Conversation {
public:
    // Replies come back through `poster`; requests run as jobs of `jobs`.
    Conversation(Endpoint endpoint, QString app_version, std::shared_ptr<ui_poster::Poster> poster, jobs::Registry& jobs);
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // A window opens on the conversation: the greeting, or the kept
    // conversation loaded afresh and polled.
    void attach(ConversationView* view);
    // The window closed: nothing more is shown; replies still count.
    void release_view();
    bool attached() const { return view_ != nullptr; }
    const ConversationView* view() const { return view_; }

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

private:
    template <class Work, class Done>
    void run_worker(const char* name, Work work, Done done);
    void after_send(const support_chat::Exchange& exchange, int generation);
    void waiting(int level);
    void poll();
    void reload();
    // Requests go out one at a time, in order: a poll never overlaps a
    // question, so the count of what the server holds stays right. `start`
    // begins one and its reply calls lane_next().
    void in_lane(std::function<void()> start);
    void lane_next();

    Endpoint endpoint_;
    QString app_version_;
    std::shared_ptr<ui_poster::Poster> poster_;
    jobs::Registry& jobs_;
    ConversationView* view_ = nullptr;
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
