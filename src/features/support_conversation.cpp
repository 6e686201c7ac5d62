// The support conversation: its requests, their order, and what the window is told.
#include "features/support_conversation.h"

#include <algorithm>

#ifdef QT_WIDGETS_LIB
#error "the working layer knows no widgets"
#endif

namespace support_chat {
namespace {

constexpr const char* GREETING = "Здравствуйте. Опишите вопрос — отвечу сразу. Если не помогу, позову специалиста.";

}  // namespace

Conversation::Conversation(Endpoint endpoint, QString app_version, workflow::Jobs& jobs)
    : endpoint_(std::move(endpoint)), app_version_(std::move(app_version)), jobs_(jobs) {}

template <class Work, class Done>
void Conversation::run_worker(const char* name, Work work, Done done) {
    // The job's stop reaches the request: the way out ends it at once. Each
    // result type's empty value is a request that came to nothing.
    jobs_.run_named(name, std::move(work), [done = std::move(done)](auto result, std::exception_ptr) mutable {
        using Result = typename decltype(result)::value_type;
        done(result ? std::move(*result) : Result{});
    });
}

void Conversation::attach() {
    attached_ = true;
    keep_network_.emplace();
    ++window_generation_;
    // A window opened afresh starts with the assistant's line and a free send button.
    if (!answerer_var.get().isEmpty()) answerer_var.set({});
    if (sending_var.get()) sending_var.set(false);
    if (!thread_id_) {
        seen_ = 0;
        feed_var.set({FeedChange::Kind::Bubble, "bot", GREETING, std::nullopt, {}, 0});
        return;
    }
    reload();
    schedule_poll();
}

void Conversation::let_go() {
    workflow::Jobs::cancel(poll_job_);
    attached_ = false;
    keep_network_.reset();
}

void Conversation::in_lane(std::function<void()> start) {
    lane_.push_back(std::move(start));
    if (!lane_busy_) lane_next();
}

void Conversation::lane_next() {
    if (lane_.empty()) {
        lane_busy_ = false;
        return;
    }
    lane_busy_ = true;
    auto start = std::move(lane_.front());
    lane_.pop_front();
    start();
}

void Conversation::ask(const QString& text, const std::optional<Attachment>& file) {
    struct Outcome {
        Exchange exchange;
        bool file_unreadable = false;
    };
    nlohmann::json body{{"question", text.toStdString()}, {"app_version", app_version_.toStdString()}};
    const int generation = window_generation_;
    sending_var.set(true);
    in_lane([this, body, file, generation]() mutable {
        // Counted as it goes out: the server puts it after everything it holds now.
        seen_ += 1;
        if (thread_id_) body["thread_id"] = *thread_id_;
        run_worker(
            "Tarvisk-support-ask",
            [endpoint = endpoint_, body, file](std::stop_token stop) mutable {
                Outcome outcome;
                if (file) {
                    if (auto packed = _stub_pack_attachment(*file)) body["attachment"] = std::move(*packed);
                    else outcome.file_unreadable = true;
                }
                outcome.exchange = _exchange(endpoint, "/support/ask", body, http::HttpMethod::Post, std::move(stop));
                return outcome;
            },
            [this, file, generation](Outcome outcome) {
                // Said once, after the file was really read (or not).
                if (attached_ && generation == window_generation_) {
                    if (outcome.file_unreadable)
                        note(QString("Файл «%1» не прочитался — вопрос ушёл без него.").arg(file->name));
                    else if (file && !file->is_image && outcome.exchange.reply)
                        note(QString("📎 %1 отправлен").arg(file->name));
                }
                after_send(outcome.exchange, generation);
                lane_next();
            });
    });
}

void Conversation::after_send(const Exchange& exchange, int generation) {
    const auto& reply = exchange.reply;
    // A question the server may never have stored is not counted: counting it
    // would skip the next message of the conversation. At worst the question
    // shows twice.
    if (!reply) seen_ = std::max(0, seen_ - 1);
    if (!attached_) {
        // Without a kept conversation the next question starts a new one: nothing counted so far belongs to it.
        if (!thread_id_) seen_ = 0;
        return;
    }
    // Conversations are numbered from 1: anything else is not one to poll.
    if (reply)
        if (const auto id = int_field(*reply, "thread_id"); id && *id > 0) thread_id_ = *id;
    if (generation != window_generation_) {
        // Asked in a window since closed: the open one shows the conversation
        // from the server, this reply included, and polls on.
        reload();
        schedule_poll();
        return;
    }
    sending_var.set(false);
    if (exchange.failure == ExchangeFailure::ReplyTooLarge) {
        note(QString("Поддержка ответила, но её ответ больше %1 МБ — такой программа не принимает. "
                                 "Попробуйте ещё раз позже.")
                             .arg(MAX_REPLY_BYTES / 1048576));
        return;
    }
    if (!reply) {
        note("Не дозвонились до поддержки. Проверьте связь и попробуйте ещё раз.");
        return;
    }
    const QString answer = reply->contains("answer") && (*reply)["answer"].is_string()
                               ? clean_server_text(QString::fromStdString((*reply)["answer"].get<std::string>()),
                                                   MAX_MESSAGE_CHARACTERS)
                               : QString();
    if (!answer.isEmpty()) {
        feed_var.set({FeedChange::Kind::Bubble, "bot", answer, std::nullopt, {}, 0});
        seen_ += 1;
        return;
    }
    if (reply->contains("waiting") && (*reply)["waiting"].is_boolean() && (*reply)["waiting"].get<bool>()) {
        const auto level = int_field(*reply, "level").value_or(0);
        waiting(level == 0 ? 2 : int(std::clamp<std::int64_t>(level, -1000, 1000)));
        schedule_poll();
    }
}

void Conversation::escalate(int level) {
    if (!thread_id_) {
        if (attached_) note("Сначала опишите вопрос — специалисту нужно, с чем помогать.");
        return;
    }
    run_worker(
        "Tarvisk-support-esc",
        [endpoint = endpoint_, id = *thread_id_, level](std::stop_token stop) {
            return _api(endpoint, "/support/escalate", nlohmann::json{{"thread_id", id}, {"level", level}},
                        http::HttpMethod::Post, std::move(stop));
        },
        [this, level](std::optional<nlohmann::json> reply) {
            if (!reply) {
                if (attached_) note("Не дозвонились. Попробуйте ещё раз.");
                return;
            }
            const auto granted = int_field(*reply, "level").value_or(0);
            waiting(granted == 0 ? level : int(std::clamp<std::int64_t>(granted, -1000, 1000)));
            schedule_poll();
        });
}

void Conversation::waiting(int level) {
    if (!attached_) return;
    if (level >= 3) {
        answerer_var.set("Ждём ответа владельца");
        note("Вопрос передан владельцу. Ответ придёт сюда — окно можно закрыть.");
    } else {
        answerer_var.set("Ждём ответа специалиста");
        note("Вопрос передан специалисту. Ответ придёт сюда — окно можно закрыть.");
    }
}

void Conversation::schedule_poll() {
    if (poll_job_) return;
    poll_job_ = jobs_.after(POLL_MS, [this] { poll(); });
}

void Conversation::poll() {
    poll_job_ = nullptr;
    const int generation = window_generation_;
    in_lane([this, generation] {
        if (!attached_ || !thread_id_ || generation != window_generation_) {
            lane_next();
            return;
        }
        run_worker("Tarvisk-support-poll",
                   [endpoint = endpoint_, id = *thread_id_](std::stop_token stop) { return fetch_thread(endpoint, id, stop); },
                   [this, generation](std::optional<std::vector<Message>> messages) {
                       if (attached_ && generation == window_generation_) {
                           if (messages) apply_thread(*messages);
                           else schedule_poll();  // the next try in 5 seconds
                       }
                       lane_next();
                   });
    });
}

void Conversation::apply_thread(const std::vector<Message>& messages) {
    if (attached_) {
        std::size_t from = std::size_t(std::max(0, seen_));
        // More new messages than the window shows at once: shown as a fresh
        // load shows them, the newest part with the rest behind a button.
        if (from > 0 && messages.size() > from && messages.size() - from > MAX_SHOWN_MESSAGES) {
            feed_var.set({FeedChange::Kind::Afresh, {}, {}, std::nullopt, {}, 0});
            from = 0;
        }
        feed_var.set({FeedChange::Kind::Messages, {}, {}, std::nullopt, messages, from});
        // The line under the title says who answers now: once a person has
        // answered while the window is open, no longer that the conversation
        // waits for one (a window opened afresh starts with its first line).
        for (std::size_t i = messages.size(); from > 0 && i > from; --i) {
            const QString& author = messages[i - 1].author;
            if (author == "user") break;  // asked again since: what waits is said by the reply to it
            if (author == "assistant" || author == "owner") {
                answerer_var.set(author == "owner" ? "Отвечает владелец" : "Отвечает специалист");
                break;
            }
        }
    }
    seen_ = int(messages.size());
    schedule_poll();
}

void Conversation::reload() {
    if (!thread_id_) {
        seen_ = 0;
        return;
    }
    // Questions wait for the conversation to be shown, so a new one is never
    // placed above the old ones.
    if (attached_) sending_var.set(true);
    const int generation = window_generation_;
    in_lane([this, generation] {
        if (!attached_ || generation != window_generation_) {
            lane_next();
            return;
        }
        seen_ = 0;
        // A failure shows nothing: the poll that opening scheduled shows the whole conversation.
        run_worker("Tarvisk-support-load",
                   [endpoint = endpoint_, id = *thread_id_](std::stop_token stop) { return fetch_thread(endpoint, id, stop); },
                   [this, generation](std::optional<std::vector<Message>> messages) {
                       if (attached_ && generation == window_generation_) {
                           if (messages) {
                               feed_var.set({FeedChange::Kind::Afresh, {}, {}, std::nullopt, {}, 0});
                               apply_thread(*messages);
                           }
                           sending_var.set(false);
                       }
                       lane_next();
                   });
    });
}

}  // namespace support_chat
