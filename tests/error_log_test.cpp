#include "error_log.h"

#include <spdlog/logger.h>
#include "jobs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <regex>
#include <thread>

#include "errors.h"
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
    fs::create_symlink(tmp / "victim.txt", tmp / "linked.log");
    auto linked = error_log::make_logger("link-test", tmp / "linked.log");
    linked->error("through the link");
    linked->flush();
    EXPECT_EQ(read_file(tmp / "victim.txt"), "keep");
    ASSERT_EQ(::mkfifo((tmp / "fifo.log").c_str(), 0600), 0);
    auto fifo = error_log::make_logger("fifo-test", tmp / "fifo.log");  // returns: nothing blocks
    EXPECT_NO_THROW(fifo->error("into the fifo"));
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
            ::close(STDERR_FILENO);
            if (!error_log::has_stderr()) error_log::route_stderr_to_log();
            error_log::setup(file);
            ::dprintf(STDERR_FILENO, "  warning from a library \n");
            ::dprintf(STDERR_FILENO, "   \n");
            bool found = wait_for_text(file, " ERROR warning from a library\n");
            std::_Exit(found ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// The dying child is a fresh run of this program, so both sides agree on
// the file through the parent's process id.
fs::path crash_log_of(pid_t parent) {
    return fs::temp_directory_path() / ("tarvisk-crash-" + std::to_string(parent) + ".log");
}

TEST(ErrorLogProcess, ExceptionEscapingEverythingIsLoggedBeforeTheEnd) {
    auto file = crash_log_of(::getpid());
    fs::remove(file);
    EXPECT_DEATH(
        {
            error_log::setup(crash_log_of(::getppid()));
            error_log::install_terminate_handler();
            std::thread([] { throw errors::Error("последний сбой"); }).join();
        },
        "");
    auto text = read_file(file);
    fs::remove(file);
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
