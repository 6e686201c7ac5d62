#pragma once
// A process runner for tests: each command ("auth login", "download", …)
// answers from a queue of scripted outputs, and every argument list is
// recorded. A gate can hold a command back until the test opens it.

#include <QCryptographicHash>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/process_runner.h"
#include "store/store.h"
#include "test_support.h"

namespace fakes {

class ScriptedRunner final : public process_runner::ProcessRunner {
public:
    // Outputs for a command, used in order; the last one repeats.
    void script(const std::string& command, std::vector<std::string> outputs) {
        std::lock_guard lock(mutex_);
        scripts_[command] = std::deque<std::string>(outputs.begin(), outputs.end());
    }
    // Runs before a command answers, with its arguments (writes a package, say).
    void effect(const std::string& command, std::function<void(const std::vector<std::string>&)> action) {
        std::lock_guard lock(mutex_);
        effects_[command] = std::move(action);
    }
    void hold(const std::string& command) {
        std::lock_guard lock(mutex_);
        held_[command] = true;
    }
    void release(const std::string& command) {
        std::lock_guard lock(mutex_);
        held_[command] = false;
        changed_.notify_all();
    }
    // A held `command` ends as a stopped child does (Cancelled) once its run is asked to stop.
    void stop_ends_hold(const std::string& command) {
        std::lock_guard lock(mutex_);
        stoppable_[command] = true;
    }
    // How many held runs ended that way.
    int stopped() const { return stopped_.load(); }
    std::vector<std::vector<std::string>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // What the tool says of its version; asked once per store, apart from the calls.
    std::string version_output = "ipatool version 2.3.2\n";
    std::atomic<int> versions_asked{0};

    process_runner::RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override {
        return run(argv, limit, std::stop_token());
    }
    process_runner::RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds,
                                  std::stop_token stop) override {
        if (argv.size() == 2 && argv[1] == "--version") {
            ++versions_asked;
            std::lock_guard lock(mutex_);
            return {0, version_output, ""};
        }
        std::unique_lock lock(mutex_);
        calls_.push_back(argv);
        const std::string command = command_of(argv);
        if (!stoppable_[command]) stop = std::stop_token();
        if (!changed_.wait(lock, stop, [&] { return !held_[command]; })) {
            ++stopped_;
            throw process_runner::Cancelled("stopped");
        }
        if (auto it = effects_.find(command); it != effects_.end() && it->second) it->second(argv);
        auto& queue = scripts_[command];
        std::string out = queue.empty() ? "{\"level\":\"error\",\"error\":\"not scripted\",\"success\":false}" : queue.front();
        if (queue.size() > 1) queue.pop_front();
        return {0, out, ""};
    }

    static std::string command_of(const std::vector<std::string>& argv) {
        // After the program and its five common arguments.
        if (argv.size() < 7) return {};
        return argv[6] == "auth" && argv.size() > 7 ? "auth " + argv[7] : argv[6];
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<std::string, std::deque<std::string>> scripts_;
    std::map<std::string, bool> held_;
    std::map<std::string, bool> stoppable_;
    std::atomic<int> stopped_{0};
    std::map<std::string, std::function<void(const std::vector<std::string>&)>> effects_;
    std::vector<std::vector<std::string>> calls_;
};

// The lookup service for tests: bundle ID -> App Store number, for every
// country alike; every request is recorded. As Apple's does, it takes a list
// of bundle IDs ("bundleId=a,b") and answers each it knows, naming it.
class ScriptedLookup final : public http::Client {
public:
    std::map<std::string, std::int64_t> known;
    // The raw JSON of a known app's "fileSizeBytes", where it has one.
    std::map<std::string, std::string> size_fields;
    // More of a known app's result, as raw JSON members (",\"minimumOsVersion\":\"17.0\"").
    std::map<std::string, std::string> more_fields;
    std::vector<std::string> urls;
    http::Response send(const http::Request& request) override {
        std::lock_guard lock(mutex_);
        urls.push_back(request.url);
        std::vector<std::string> asked;
        if (const auto at = request.url.find("bundleId="); at != std::string::npos) {
            const auto from = at + std::string("bundleId=").size();
            std::string list = request.url.substr(from, request.url.find('&', from) - from);
            for (std::size_t start = 0, comma; start <= list.size(); start = comma + 1) {
                comma = std::min(list.find(',', start), list.size());
                asked.push_back(list.substr(start, comma - start));
            }
        }
        std::string results;
        for (const auto& [bundle, id] : known)
            if (std::find(asked.begin(), asked.end(), http::url_encode(bundle)) != asked.end() ||
                request.url.find("?id=" + std::to_string(id) + "&") != std::string::npos)
                results += std::string(results.empty() ? "" : ",") + "{\"trackId\":" + std::to_string(id) +
                           ",\"bundleId\":\"" + bundle + "\"" +
                           (size_fields.count(bundle) ? ",\"fileSizeBytes\":" + size_fields.at(bundle) : "") +
                           (more_fields.count(bundle) ? more_fields.at(bundle) : "") + "}";
        http::Response response;
        response.status = 200;
        response.body = "{\"results\":[" + results + "]}";
        return response;
    }

private:
    std::mutex mutex_;
};

// A lookup service that never answers: each request ends only when its stop
// is requested (as libcurl ends it), or after half a minute.
class SilentLookup final : public http::Client {
public:
    std::atomic<int> asked{0};
    http::Response send(const http::Request& request) override {
        ++asked;
        test_support::wait_until([&] { return request.stop.stop_requested(); }, std::chrono::seconds(30));
        throw http::Error("Operation was aborted by an application callback");
    }
};

// The value following `flag` in a recorded command ("-o", "-i", "-b").
inline std::string argument_after(const std::vector<std::string>& argv, const std::string& flag) {
    for (std::size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == flag) return argv[i + 1];
    return {};
}

// The bundle ID a download was asked for, read from where it writes (the
// partial file is named after the bundle ID: "com.notion.id.part.ipa").
inline std::string asked_bundle(const std::vector<std::string>& argv) {
    const std::string name = std::filesystem::path(argument_after(argv, "-o")).filename().string();
    const std::string suffix = ".part.ipa";
    return name.ends_with(suffix) ? name.substr(0, name.size() - suffix.size()) : name;
}

// A store whose tool is a file of the test and whose runner is scripted.
inline std::shared_ptr<store::Store> scripted_store(const std::filesystem::path& folder,
                                                   std::shared_ptr<ScriptedRunner> runner,
                                                   std::shared_ptr<http::Client> lookup = nullptr) {
    store::Config config;
    config.base_dir = folder / "base";
    config.data_dir = folder / "data";
    config.ipatool = folder / "base/tools/ipatool.exe";
    std::filesystem::create_directories(config.ipatool.parent_path());
    std::filesystem::create_directories(config.data_dir / "secrets");
    std::ofstream(config.ipatool) << "tool";
    config.expected_ipatool_sha256 =
        QCryptographicHash::hash("tool", QCryptographicHash::Sha256).toHex().toStdString();
    config.runner = std::move(runner);
    config.http = std::move(lookup);
    config.sleep = [](std::chrono::seconds) {};
    return std::make_shared<store::Store>(config);
}

}  // namespace fakes
