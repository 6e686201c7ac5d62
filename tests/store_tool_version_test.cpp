// The store against the stand-in tool acting as each ipatool version the
// program knows, and as versions it does not: the version is asked once per
// start, a new one's sign-in is given its time and said to take it, Apple's
// passing refusals are tried again, and a version nobody has read is refused
// with a Russian sentence before anything else runs.
#include "store/store.h"

#include <gtest/gtest.h>

#include <mutex>

#include "fakes/standin_store.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using test_support::ScopedEnv;
using test_support::TempDir;

// The program's own runner, with every run it is given written down.
struct Recording final : process_runner::ProcessRunner {
    std::shared_ptr<process_runner::ProcessRunner> inner = std::make_shared<process_runner::SystemProcessRunner>();
    std::mutex mutex;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> runs;  // the command, its limit
    process_runner::RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override {
        {
            std::lock_guard lock(mutex);
            std::string command = argv.size() == 2 ? argv[1] : "";
            for (std::size_t i = 6; i < argv.size() && i < 8; ++i) command += (command.empty() ? "" : " ") + argv[i];
            runs.emplace_back(command, limit);
        }
        return inner->run(argv, limit);
    }
    std::vector<std::string> commands() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& r : runs) out.push_back(r.first);
        return out;
    }
};

struct ToolVersions : ::testing::Test {
    TempDir tmp;
    ScopedEnv home{"HOME", (tmp / "home").string()};
    ScopedEnv scenario_env{"TARVISK_STANDIN_STORE", (tmp / "store.json").string()};
    std::shared_ptr<Recording> recording = std::make_shared<Recording>();
    std::vector<std::chrono::seconds> pauses;
    std::vector<QString> statuses;

    std::unique_ptr<store::Store> store_as(const std::string& version, const json& faults = json::array()) {
        fs::create_directories(tmp / "home");
        std::error_code ec;
        fs::remove(tmp / "home/.ipatool/standin-state.json", ec);
        test_support::write_file(
            tmp / "store.json",
            json{{"tool_version", version},
                 {"accounts", {{{"email", "anna@example.com"}, {"password", "secret-pass"}, {"name", "Anna"}}}},
                 {"catalogue", json::array()},
                 {"faults", faults}}
                .dump());
        store::Config config = fakes::standin_config(tmp.path());
        config.runner = recording;
        config.sleep = [this](std::chrono::seconds s) { pauses.push_back(s); };
        return std::make_unique<store::Store>(config);
    }
};

TEST_F(ToolVersions, EachKnownVersionIsAskedOnceAndSignsIn) {
    for (const char* version : {"2.3.1", "2.3.2", "2.4.0", "2.5.0", "2.6.0"}) {
        SCOPED_TRACE(version);
        recording->runs.clear();
        auto store = store_as(version);
        store->login("anna@example.com", "secret-pass");
        EXPECT_EQ(store->is_logged_in(), std::make_pair(true, QString("anna@example.com")));
        store->logout();
        EXPECT_EQ(recording->commands(),
                  (std::vector<std::string>{"--version", "auth login", "auth info", "auth revoke"}));
        EXPECT_EQ(store->tool_profile().version.text().toStdString(), version);
    }
}

TEST_F(ToolVersions, AVersionNobodyHasReadIsRefusedBeforeAnythingRuns) {
    struct Case {
        const char* version;
        const char* sentence;
    };
    const Case cases[] = {
        {"2.2.0", "Компонент App Store ipatool версии 2.2.0 этой версии TARVISK не знаком: его команды и ответы могут "
                  "отличаться, поэтому App Store не используется. Переустановите TARVISK из исходного архива."},
        {"2.7.0", "Компонент App Store ipatool версии 2.7.0 этой версии TARVISK не знаком: его команды и ответы могут "
                  "отличаться, поэтому App Store не используется. Переустановите TARVISK из исходного архива."},
        // A build from source says "dev": no release at all.
        {"dev", "Не удалось узнать версию компонента App Store ipatool, поэтому App Store не используется. "
                "Переустановите TARVISK из исходного архива."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        recording->runs.clear();
        auto store = store_as(c.version);
        for (int i = 0; i < 2; ++i) {
            try {
                store->login("anna@example.com", "secret-pass");
                FAIL() << "signed in through an unknown tool";
            } catch (const store::StoreError& e) {
                EXPECT_STREQ(e.what(), c.sentence);
                EXPECT_EQ(e.details(), std::string("ipatool version ") + c.version);  // the tool's own words
            }
        }
        EXPECT_THROW(store->is_logged_in(), store::StoreError);
        EXPECT_EQ(recording->commands(), std::vector<std::string>{"--version"});
    }
}

// Apple's passing refusals at sign-in, as each version passes them on (one
// answer, or three the tool has already tried itself): tried again with the
// pauses, the user told while they run; the newer tool's sign-in has minutes.
TEST_F(ToolVersions, PassingRefusalsAreTriedAgainAndANewToolHasItsTime) {
    struct Case {
        const char* version;
        const char* first_status;
        std::chrono::seconds limit;
        const char* refusal;  // what the tool said the first time
    };
    const Case cases[] = {
        {"2.3.2", "Проверяем Apple ID…", 120s,
         "request failed: unexpected response from Apple (HTTP 204): empty or non-plist body"},
        {"2.4.0", "Проверяем Apple ID…", 120s,
         "request failed: unexpected response from Apple (HTTP 204): empty or non-plist body"},
        {"2.5.0",
         "Готовлю вход в Apple ID: в первый раз это может занять несколько минут. Нажимать кнопку ещё раз не нужно.",
         600s,
         "request failed: authentication request failed after 3 attempts (HTTP 204, 500, 404): unexpected response "
         "from Apple (HTTP 404): 404 Not Found 404 Not Found Apple"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        recording->runs.clear();
        pauses.clear();
        statuses.clear();
        auto store = store_as(c.version, json::array({{{"command", "login"},
                                                       {"kind", "apple_unstable"},
                                                       {"http", {204, 500, 404}},
                                                       {"times", 1}},
                                                      {{"command", "login"},
                                                       {"kind", "apple_unstable"},
                                                       {"http", {503}},
                                                       {"times", 1}}}));
        store->login("anna@example.com", "secret-pass", std::nullopt, [this](const QString& s) { statuses.push_back(s); });
        EXPECT_EQ(statuses, (std::vector<QString>{
                                c.first_status,
                                "Apple временно не ответила. Повтор через 2 сек. Нажимать кнопку ещё раз не нужно.",
                                "Повторяем вход автоматически: попытка 2 из 5…",
                                "Apple временно не ответила. Повтор через 3 сек. Нажимать кнопку ещё раз не нужно.",
                                "Повторяем вход автоматически: попытка 3 из 5…", "Apple ID подтверждён."}));
        EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>{2s, 3s}));
        std::lock_guard lock(recording->mutex);
        ASSERT_EQ(recording->runs.size(), 4u);
        for (std::size_t i = 1; i < 4; ++i) {
            EXPECT_EQ(recording->runs[i].first, "auth login");
            EXPECT_EQ(recording->runs[i].second, c.limit);
        }
    }
    // What the tool said is kept for the log when every try is refused.
    auto store = store_as("2.5.0", json::array({{{"command", "login"}, {"kind", "apple_unstable"}, {"http", {204, 500, 404}}, {"times", 5}}}));
    try {
        store->login("anna@example.com", "secret-pass");
        FAIL() << "five refusals signed in";
    } catch (const store::StoreError& e) {
        EXPECT_EQ(e.details(), cases[2].refusal);
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("TARVISK автоматически повторил вход 5 раз"));
    }
}

}  // namespace
