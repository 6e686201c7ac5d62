#include "core/error_log.h"

#include <spdlog/logger.h>
#include "core/jobs.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>

#include "core/errors.h"
#include "core/file_io.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;

bool wait_for_text(const fs::path& file, const std::string& text) {
    for (int i = 0; i < 500; ++i) {
        if (read_file(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ErrorLog, EntryFormatWithMultiLineMessage) {
    TempDir tmp;
    auto log = error_log::make_logger("format-test", tmp / "app.log");
    log->info("not an error: never written");
    log->error("первая строка\nвторая строка");
    const std::regex entry(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} ERROR первая строка\nвторая строка\n$)");
    EXPECT_TRUE(std::regex_match(read_file(tmp / "app.log"), entry)) << read_file(tmp / "app.log");
}

TEST(ErrorLog, RotationKeepsExactlyTwoOlderCopies) {
    TempDir tmp;
    constexpr std::size_t limit = 300;
    auto log = error_log::make_logger("rotation-test", tmp / "app.log", limit, 2);
    for (int i = 0; i < 40; ++i) log->error("entry number {:03}", i);
    EXPECT_TRUE(fs::exists(tmp / "app.log"));
    EXPECT_TRUE(fs::exists(tmp / "app.log.1"));
    EXPECT_TRUE(fs::exists(tmp / "app.log.2"));
    EXPECT_FALSE(fs::exists(tmp / "app.log.3"));
    for (auto name : {"app.log", "app.log.1", "app.log.2"}) EXPECT_LT(fs::file_size(tmp / name), limit) << name;
    // Newest entries in the live file, the ones before them in .1.
    EXPECT_NE(read_file(tmp / "app.log").find("entry number 039"), std::string::npos);
    EXPECT_EQ(read_file(tmp / "app.log.1").find("entry number 039"), std::string::npos);
}

TEST(ErrorLog, UnopenableFileGivesALogThatDiscards) {
    TempDir tmp;
    fs::create_directories(tmp / "app.log");  // a folder where the file should be
    auto log = error_log::make_logger("discard-test", tmp / "app.log");
    EXPECT_NO_THROW(log->error("lost"));
}

// A link or a FIFO planted at the log's name: not followed, never waited on.
TEST(ErrorLog, PlantedLinkOrFifoIsNotWrittenThrough) {
    TempDir tmp;
    test_support::write_file(tmp / "victim.txt", "keep");
    std::error_code no_links;  // Windows lets administrators alone make links
    fs::create_symlink(tmp / "victim.txt", tmp / "linked.log", no_links);
    if (!no_links) {
        auto linked = error_log::make_logger("link-test", tmp / "linked.log");
        linked->error("through the link");
        linked->flush();
        EXPECT_EQ(read_file(tmp / "victim.txt"), "keep");
    }
    TARVISK_SKIP_ON_WINDOWS("it has no FIFOs");
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo((tmp / "fifo.log").c_str(), 0600), 0);
    auto fifo = error_log::make_logger("fifo-test", tmp / "fifo.log");  // returns: nothing blocks
    EXPECT_NO_THROW(fifo->error("into the fifo"));
#endif
}

TEST(ErrorLogProcess, SetupHappensOncePerProcess) {
    TempDir tmp;
    EXPECT_EXIT(
        {
            const bool first = error_log::setup(tmp / "first.log");
            const bool second = error_log::setup(tmp / "second.log");
            error_log::error("после второй настройки");
            error_log::flush();
            const bool kept = read_file(tmp / "first.log").find("после второй настройки") != std::string::npos;
            std::_Exit(first && !second && kept && !fs::exists(tmp / "second.log") ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ErrorLogProcess, ThreadExceptionIsLoggedWithItsNameAndTheProcessGoesOn) {
    TempDir tmp;
    auto file = tmp / "threads.log";
    EXPECT_EXIT(
        {
            error_log::setup(file);
            jobs::Registry registry;
            registry.start("tarvisk-worker", [] { throw errors::Error("сбой в работе"); });
            registry.start("", [] { throw std::runtime_error("anonymous"); });
            const bool joined = registry.stop_and_join(std::chrono::seconds(30));
            bool named = wait_for_text(file, "Необработанное исключение в потоке tarvisk-worker:\n");
            bool unnamed = wait_for_text(file, "Необработанное исключение в потоке ?:\n");
            bool message = wait_for_text(file, "сбой в работе");
            std::_Exit(joined && named && unnamed && message ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ErrorLogProcess, WithoutStandardErrorItsTextGoesToTheLog) {
    TempDir tmp;
    auto file = tmp / "stderr.log";
    EXPECT_EXIT(
        {
            constexpr int standard_error = 2;
            file_io::close(standard_error);
            if (!error_log::has_stderr()) error_log::route_stderr_to_log();
            error_log::setup(file);
            for (const std::string line : {"  warning from a library \n", "   \n"})
                file_io::write_some(standard_error, line.data(), line.size());
            bool found = wait_for_text(file, " ERROR warning from a library\n");
            std::_Exit(found ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// The dying child may be a fresh run of this program that runs the test
// from its start (always on Windows): both sides agree on the file through
// the environment the child inherits.
constexpr const char* CRASH_LOG_VARIABLE = "TARVISK_TEST_CRASH_LOG";

TEST(ErrorLogProcess, ExceptionEscapingEverythingIsLoggedBeforeTheEnd) {
    const char* inherited = std::getenv(CRASH_LOG_VARIABLE);
    TempDir tmp;
    const fs::path file = inherited ? fs::path(std::u8string(inherited, inherited + std::strlen(inherited)))
                                    : tmp / "crash.log";
    std::optional<test_support::ScopedEnv> shared;
    if (!inherited) shared.emplace(CRASH_LOG_VARIABLE, test_support::utf8(file));
    EXPECT_DEATH(
        {
            error_log::setup(file);
            error_log::install_terminate_handler();
            std::thread([] { throw errors::Error("последний сбой"); }).join();
        },
        "");
    auto text = read_file(file);
    EXPECT_NE(text.find("ERROR Необработанное исключение:\nerrors::Error: последний сбой"), std::string::npos)
        << text;
}

TEST(Errors, TraceFollowsTheChainOfCauses) {
    auto inner = std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "write"));
    auto outer = std::make_exception_ptr(errors::Error("Не удалось сохранить.", inner));
    auto trace = errors::describe_trace(outer);
    EXPECT_NE(trace.find("errors::Error: Не удалось сохранить."), std::string::npos) << trace;
    EXPECT_NE(trace.find("\nПричина: std::system_error: write"), std::string::npos) << trace;
    EXPECT_EQ(errors::message_of(std::make_exception_ptr(42)), "Неизвестная ошибка.");
}

}  // namespace
