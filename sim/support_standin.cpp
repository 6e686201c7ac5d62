// tarvisk-support-standin --script FILE --ca-out PATH: stands in for the
// maker's support server over HTTPS on 127.0.0.1, for tests and the demo.
// The script file decides the answers: a question containing one of a rule's
// phrases is answered at once by the assistant; any other waits for a
// person, whose reply joins the conversation some seconds later, as does the
// reply after an escalation. Attachments are checked (Base64, declared size,
// the size limit). It makes its own certificate authority, writes it to
// PATH, then prints "ready PORT".
//
// Script: {"answers": [{"contains": ["…"], "answer": "…"}],
//          "specialist": {"delay_ms": 4000, "body": "…"},
//          "owner": {"delay_ms": 6000, "body": "…"},
//          "max_attachment_bytes": 10485760}
// A rule may also give "reply" (the reply's fields as they are, e.g. an
// answer together with "waiting", or no "level"), "later" (messages
// {"author", "body", "delay_ms"} that join the conversation afterwards) or
// "reject" (an HTTP status given before anything is stored), or
// "reply_delay_ms" (the conversation is stored at once, the reply comes late)
// or "reply_padding_bytes" (an answer carrying that many more bytes, as a
// broken server's may).
// "upload_bytes_per_second": N reads each question's body at that pace, as a
// slow uplink brings it (the client's sending waits while the socket's
// buffers are full).
// Screen-share frames arrive as POST /support/conversations/{id}/screen with
// the picture as the body: the conversation must exist (422 otherwise), the
// type be image/jpeg or image/png (415) and the size within
// "screen": {"max_frame_bytes"} (413, default 8 MiB). The last frame of each
// conversation is kept and given back by GET on the same path (404 before
// the first). "screen": {"refuse": true} answers every frame 404 (a server
// without the route), "fail_first": N answers the first N frames 503,
// "fail_after": N every frame after the first N.
// With --log FILE every request is written there as one JSON line, the
// attachment's content replaced by its decoded size and SHA-256, a frame by
// its size and type.
#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_ca.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

struct Pending {
    Clock::time_point due;
    json message;
};

struct Thread {
    json messages = json::array();
    std::vector<Pending> pending;

    // Replies whose time has come join the conversation, in the order they were due.
    void settle() {
        const auto now = Clock::now();
        std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.due < b.due; });
        while (!pending.empty() && pending.front().due <= now) {
            messages.push_back(pending.front().message);
            pending.erase(pending.begin());
        }
    }
};

class Desk {
public:
    explicit Desk(json script) : script_(std::move(script)) {}

    json ask(const json& body, int& status) {
        std::lock_guard lock(mutex_);
        if (!body.is_object() || !body.contains("question") || !body["question"].is_string())
            return fail(status, 400, "question expected");
        std::string question = body["question"];
        const json rule = matching_rule(question);
        if (rule.contains("reject")) return fail(status, rule.value("reject", 503), "rejected by the script");
        if (body.contains("attachment")) {
            const std::string problem = check_attachment(body["attachment"]);
            if (!problem.empty()) return fail(status, 413, problem);
            question += (question.empty() ? "" : "\n") + std::string("📎 ") + body["attachment"].value("name", "");
        }
        std::int64_t id = body.contains("thread_id") && body["thread_id"].is_number_integer() ? body["thread_id"].get<std::int64_t>() : 0;
        if (!threads_.count(id)) {
            id = next_id_++;
            threads_[id];
        }
        Thread& thread = threads_[id];
        thread.messages.push_back({{"author", "user"}, {"body", question}});
        for (const auto& message : rule.value("later", json::array()))
            thread.pending.push_back({Clock::now() + std::chrono::milliseconds(message.value("delay_ms", 0)),
                                      {{"author", message.value("author", "assistant")}, {"body", message.value("body", "")}}});
        if (rule.contains("reply")) {
            json reply = rule["reply"];
            reply["thread_id"] = id;
            if (reply.value("answer", "") != "") thread.messages.push_back({{"author", "bot"}, {"body", reply["answer"]}});
            // A question left waiting gets its person's reply, unless the rule says what comes later.
            if (reply.value("waiting", false) && !rule.contains("later")) {
                const bool owner = reply.contains("level") && reply["level"].is_number_integer() && reply["level"].get<int>() >= 3;
                later(thread, owner ? "owner" : "specialist", owner ? "owner" : "assistant");
            }
            return reply;
        }
        if (rule.contains("answer")) {
            const std::string answer = rule.value("answer", "");
            thread.messages.push_back({{"author", "bot"}, {"body", answer}});
            json reply = {{"thread_id", id}, {"answer", answer}, {"waiting", false}, {"level", 1}};
            if (const auto padding = rule.value("reply_padding_bytes", 0LL); padding > 0)
                reply["padding"] = std::string(static_cast<std::size_t>(padding), ' ');
            return reply;
        }
        later(thread, "specialist", "assistant");
        return {{"thread_id", id}, {"answer", ""}, {"waiting", true}, {"level", 2}};
    }

    // What a request log shows of a body: an attachment's content only by size and digest.
    static json loggable(json body) {
        if (body.is_object() && body.contains("attachment") && body["attachment"].is_object() &&
            body["attachment"].contains("content_base64") && body["attachment"]["content_base64"].is_string()) {
            const auto decoded = QByteArray::fromBase64(QByteArray::fromStdString(body["attachment"]["content_base64"].get<std::string>()));
            body["attachment"].erase("content_base64");
            body["attachment"]["decoded_size"] = decoded.size();
            body["attachment"]["decoded_sha256"] =
                QCryptographicHash::hash(decoded, QCryptographicHash::Sha256).toHex().toStdString();
        }
        return body;
    }

    json escalate(const json& body, int& status) {
        std::lock_guard lock(mutex_);
        const std::int64_t id = body.is_object() && body.contains("thread_id") && body["thread_id"].is_number_integer()
                                    ? body["thread_id"].get<std::int64_t>()
                                    : 0;
        const int level = body.is_object() && body.contains("level") && body["level"].is_number_integer() ? body["level"].get<int>() : 2;
        if (!threads_.count(id)) return fail(status, 404, "no such thread");
        if (level >= 3) later(threads_[id], "owner", "owner");
        else later(threads_[id], "specialist", "assistant");
        return {{"level", level >= 3 ? 3 : 2}};
    }

    struct Frame {
        std::string bytes;
        std::string type;
    };

    json screen(const std::string& id_text, const std::string& body, const std::string& type, int& status) {
        std::lock_guard lock(mutex_);
        const json rules = script_.value("screen", json::object());
        ++frames_seen_;
        if (rules.value("refuse", false)) return fail(status, 404, "no such route");
        std::int64_t id = 0;
        try {
            id = std::stoll(id_text);
        } catch (...) {
            return fail(status, 400, "bad id");
        }
        if (!threads_.count(id)) return fail(status, 422, "no such conversation");
        if (type != "image/jpeg" && type != "image/png") return fail(status, 415, "a frame is a JPEG or PNG picture");
        if (body.size() > static_cast<std::size_t>(rules.value("max_frame_bytes", 8LL << 20))) return fail(status, 413, "frame too large");
        const int fail_first = rules.value("fail_first", 0);
        const int fail_after = rules.value("fail_after", -1);
        if (frames_seen_ <= fail_first || (fail_after >= 0 && frames_seen_ > fail_after))
            return fail(status, 503, "frames are not taken just now");
        last_frames_[id] = {body, type};
        return {{"ok", true}};
    }

    std::optional<Frame> last_frame(const std::string& id_text) {
        std::lock_guard lock(mutex_);
        try {
            const auto it = last_frames_.find(std::stoll(id_text));
            if (it != last_frames_.end()) return it->second;
        } catch (...) {
        }
        return std::nullopt;
    }

    std::chrono::milliseconds reply_delay(const json& body) const {
        if (!body.is_object() || !body.contains("question") || !body["question"].is_string()) return {};
        return std::chrono::milliseconds(matching_rule(body["question"].get<std::string>()).value("reply_delay_ms", 0));
    }

    json thread(const std::string& id_text, int& status) {
        std::lock_guard lock(mutex_);
        std::int64_t id = 0;
        try {
            id = std::stoll(id_text);
        } catch (...) {
            return fail(status, 400, "bad id");
        }
        if (!threads_.count(id)) return fail(status, 404, "no such thread");
        threads_[id].settle();
        return {{"messages", threads_[id].messages}};
    }

private:
    static json fail(int& status, int code, const std::string& text) {
        status = code;
        return {{"error", text}};
    }

    // The first rule with a phrase found in the question; an empty object when none.
    json matching_rule(const std::string& question) const {
        const QString folded = QString::fromStdString(question).toLower();
        for (const auto& rule : script_.value("answers", json::array()))
            for (const auto& phrase : rule.value("contains", json::array()))
                if (phrase.is_string() && folded.contains(QString::fromStdString(phrase.get<std::string>()).toLower()))
                    return rule;
        return json::object();
    }

    std::string check_attachment(const json& attachment) const {
        if (!attachment.is_object() || !attachment.contains("content_base64") || !attachment["content_base64"].is_string())
            return "attachment without content";
        const auto decoded = QByteArray::fromBase64Encoding(
            QByteArray::fromStdString(attachment["content_base64"].get<std::string>()), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return "content is not Base64";
        const auto limit = script_.value("max_attachment_bytes", 10485760LL);
        if (decoded.decoded.size() > limit) return "attachment too large";
        if (attachment.value("size", -1LL) != decoded.decoded.size()) return "size does not match the content";
        return {};
    }

    void later(Thread& thread, const char* who, const char* author) {
        const json person = script_.value(who, json::object());
        const auto delay = std::chrono::milliseconds(person.value("delay_ms", 4000));
        thread.pending.push_back({Clock::now() + delay, {{"author", author}, {"body", person.value("body", "")}}});
    }

    std::mutex mutex_;
    json script_;
    std::map<std::int64_t, Thread> threads_;
    // One frame per conversation: the store stays bounded however long a share runs.
    std::map<std::int64_t, Frame> last_frames_;
    int frames_seen_ = 0;
    std::int64_t next_id_ = 1001;
};

}  // namespace

int main(int argc, char** argv) {
    std::string script_path, ca_out, log_path;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--script") script_path = argv[i + 1];
        else if (flag == "--ca-out") ca_out = argv[i + 1];
        else if (flag == "--log") log_path = argv[i + 1];
    }
    if (script_path.empty() || ca_out.empty()) {
        std::cerr << "usage: tarvisk-support-standin --script FILE --ca-out PATH\n";
        return 2;
    }
    std::ifstream in(script_path);
    json script = json::parse(in, nullptr, false);
    if (!script.is_object()) script = json::object();
    Desk desk(script);
    const fs::path folder = fs::path(ca_out).parent_path();
    const auto tls = local_ca::make_local_ca(folder.empty() ? fs::path(".") : folder);
    if (tls.ca_file != fs::path(ca_out)) fs::copy_file(tls.ca_file, ca_out, fs::copy_options::overwrite_existing);

    httplib::SSLServer server(local_ca::utf8_path(tls.cert_file).c_str(), local_ca::utf8_path(tls.key_file).c_str());
    server.set_payload_max_length(20 * 1024 * 1024);
    std::mutex log_mutex;
    auto log_line = [&](const json& line) {
        if (log_path.empty()) return;
        std::lock_guard lock(log_mutex);
        std::ofstream(log_path, std::ios::app) << line.dump() << "\n";
    };
    auto log_request = [&](const httplib::Request& request, const std::string& body) {
        log_line(json{{"method", request.method}, {"path", request.path}, {"query", request.get_param_value("id")},
                      {"body", Desk::loggable(json::parse(body, nullptr, false))},
                      {"content_type", request.get_header_value("Content-Type")}, {"accept", request.get_header_value("Accept")}});
    };
    const std::string ask_path = "/api/v1/support/ask";
    server.set_logger([&](const httplib::Request& request, const httplib::Response& response) {
        if (request.method == "POST" && request.path == ask_path) return;  // its handler read the body and logged it
        if (request.method == "POST" && request.path.size() > 7 && request.path.ends_with("/screen")) {
            log_line(json{{"method", request.method}, {"path", request.path}, {"frame_bytes", request.body.size()},
                          {"content_type", request.get_header_value("Content-Type")}, {"status", response.status}});
            return;
        }
        log_request(request, request.body);
    });
    auto reply = [](httplib::Response& response, const json& body, int status) {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    };
    const auto upload_pace = script.value("upload_bytes_per_second", 0LL);
    server.Post(ask_path, [&](const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& content) {
        std::string received;
        const auto began = Clock::now();
        content([&](const char* data, std::size_t size) {
            received.append(data, size);
            if (upload_pace > 0)
                std::this_thread::sleep_until(began + std::chrono::microseconds(
                                                          static_cast<std::int64_t>(received.size()) * 1000000 / upload_pace));
            return true;
        });
        log_request(request, received);
        int status = 200;
        const json question = json::parse(received, nullptr, false);
        const json body = desk.ask(question, status);
        std::this_thread::sleep_for(desk.reply_delay(question));
        reply(response, body, status);
    });
    server.Post("/api/v1/support/escalate", [&](const httplib::Request& request, httplib::Response& response) {
        int status = 200;
        const json body = desk.escalate(json::parse(request.body, nullptr, false), status);
        reply(response, body, status);
    });
    server.Get("/api/v1/support/thread", [&](const httplib::Request& request, httplib::Response& response) {
        int status = 200;
        const json body = desk.thread(request.get_param_value("id"), status);
        reply(response, body, status);
    });
    server.Post(R"(/api/v1/support/conversations/(\d+)/screen)", [&](const httplib::Request& request, httplib::Response& response) {
        int status = 200;
        const json body = desk.screen(request.matches[1], request.body, request.get_header_value("Content-Type"), status);
        reply(response, body, status);
    });
    server.Get(R"(/api/v1/support/conversations/(\d+)/screen)", [&](const httplib::Request& request, httplib::Response& response) {
        const auto frame = desk.last_frame(request.matches[1]);
        if (!frame) {
            reply(response, json{{"error", "no frame yet"}}, 404);
            return;
        }
        response.set_content(frame->bytes, frame->type);
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return 1;
    std::printf("ready %d\n", port);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
