// Ending well: owned threads, children that never outlive their run or the
// program, one program per data folder.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#endif

#include "core/jobs.h"
#include "core/process_groups.h"
#include "core/process_runner.h"
#include "core/single_instance.h"
#include "full_disk.h"
#include "test_support.h"
#include "update/updater.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;
using test_support::wait_until;

TEST(Jobs, AStoppedJobIsJoinedAndNoNewOneStarts) {
    jobs::Registry registry;
    std::atomic<bool> saw_stop{false};
    std::promise<void> running;
    ASSERT_TRUE(registry.start("obedient", [&](std::stop_token stop) {
        running.set_value();
        while (!stop.stop_requested()) std::this_thread::yield();
        saw_stop = true;
    }));
    running.get_future().wait();
    EXPECT_EQ(registry.running(), 1u);
    EXPECT_TRUE(registry.stop_and_join(30s));
    EXPECT_TRUE(saw_stop);
    EXPECT_EQ(registry.running(), 0u);
    EXPECT_FALSE(registry.start("late", [] { ADD_FAILURE() << "started after the stop"; }));
}

TEST(Jobs, AJobThatIgnoresTheStopIsReportedAndJoinedByTheOwner) {
    std::atomic<bool> finished{false};
    std::promise<void> release;
    auto released = release.get_future().share();
    {
        jobs::Registry registry;
        registry.start("stubborn", [&, released] {
            released.wait();
            finished = true;
        });
        EXPECT_FALSE(registry.stop_and_join(20ms));
        EXPECT_EQ(registry.running(), 1u);
        release.set_value();
    }  // the owner's end joins it
    EXPECT_TRUE(finished);
}

// ---- the runner waits for the tool, not for its pipes ----------------------------------

#if !defined(_WIN32)
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

pid_t read_pid(const fs::path& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

#if defined(__linux__)
// Gone, or an orphan's zombie that its new parent has not reaped yet.
bool ended(pid_t pid) {
    if (!alive(pid)) return true;
    std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The "program" is a copy of this test process that runs `script` (its $0
// is `pid_file`) as a tool through the runner and is killed outright once
// the script has written a pid there: that pid, or -1.
pid_t pid_left_by_a_killed_program(const fs::path& pid_file, const std::string& script) {
    const pid_t program = ::fork();
    if (program == 0) {
        process_runner::SystemProcessRunner runner;
        try {
            runner.run({"/bin/sh", "-c", script, pid_file.string()}, 600s);
        } catch (...) {
        }
        ::_exit(0);
    }
    if (program < 0) return -1;
    const bool written = wait_until([&] { return fs::exists(pid_file); });
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    return written ? read_pid(pid_file) : -1;
}
#endif
#endif

TEST(Runner, AToolThatExitsWhileItsChildHoldsTheOutputIsDoneAtOnceAndTheChildEnds) {
    TARVISK_SKIP_ON_WINDOWS("the children here are POSIX shells; on Windows the store's tests run the stand-in tool through the same runner");
#if !defined(_WIN32)
    TempDir tmp;
    const auto pid_file = tmp / "child.pid";
    process_runner::SystemProcessRunner runner;
    const auto started = std::chrono::steady_clock::now();
    auto result = runner.run({"/bin/sh", "-c", "sleep 600 & echo $! > '" + pid_file.string() + "'; echo done"}, 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, "done\n");
    const pid_t child = read_pid(pid_file);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(wait_until([&] { return !alive(child); }));
#endif
}

TEST(Runner, ADescendantThatLeftTheGroupIsEndedWithTheRun) {
    TARVISK_SKIP_ON_WINDOWS("the children here are POSIX shells; on Windows the store's tests run the stand-in tool through the same runner");
#if !defined(_WIN32)
    TempDir tmp;
    const auto pid_file = tmp / "escaped.pid";
    process_runner::SystemProcessRunner runner;
    // The escaped child outlives its parent, which exits at once.
    const std::string script = "setsid sh -c 'echo $$ > \"" + pid_file.string() + "\"; exec sleep 600' </dev/null >/dev/null 2>&1 &"
                               " while [ ! -s '" + pid_file.string() + "' ]; do :; done; echo ok";
    auto result = runner.run({"/bin/sh", "-c", script}, 60s);
    EXPECT_EQ(result.out, "ok\n");
    const pid_t escaped = read_pid(pid_file);
    ASSERT_GT(escaped, 0);
    EXPECT_TRUE(wait_until([&] { return !alive(escaped); }));
#endif
}

TEST(Runner, OnTimeOutAnEscapedDescendantIsKilledToo) {
    TARVISK_SKIP_ON_WINDOWS("the children here are POSIX shells; on Windows the store's tests run the stand-in tool through the same runner");
#if !defined(_WIN32)
    TempDir tmp;
    const auto pid_file = tmp / "escaped.pid";
    process_runner::SystemProcessRunner runner;
    const std::string script = "setsid sh -c 'echo $$ > \"" + pid_file.string() + "\"; exec sleep 600' </dev/null >/dev/null 2>&1 & sleep 600";
    EXPECT_THROW(runner.run({"/bin/sh", "-c", script}, 500ms), process_runner::TimedOut);
    const pid_t escaped = read_pid(pid_file);
    ASSERT_GT(escaped, 0);
    EXPECT_TRUE(wait_until([&] { return !alive(escaped); }));
    EXPECT_EQ(process_groups::count(), 0u);
#endif
}

TEST(Runner, TheWayOutEndsARunningToolAndItsRunReturns) {
    TARVISK_SKIP_ON_WINDOWS("the children here are POSIX shells; on Windows the store's tests run the stand-in tool through the same runner");
#if !defined(_WIN32)
    process_runner::SystemProcessRunner runner;
    auto run = std::async(std::launch::async, [&] { return runner.run({"/bin/sh", "-c", "sleep 600 & sleep 600"}, 600s); });
    ASSERT_TRUE(wait_until([] { return process_groups::count() == 1; }));
    EXPECT_EQ(process_groups::end_all(1s), 1u);
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(run.get().exit_code, 128 + SIGTERM);
    EXPECT_TRUE(process_groups::processes_with_marker(process_groups::process_marker_prefix()).empty());
#endif
}

TEST(Runner, AToolDiesWithAProgramThatIsKilled) {
#if !defined(__linux__)
    GTEST_SKIP() << "a child is tied to its parent's life by Linux's parent-death signal; Windows' job object kills on close";
#else
    TempDir tmp;
    // The shell is the tool itself: its pid is the one that sleeps.
    const pid_t tool = pid_left_by_a_killed_program(tmp / "tool.pid", "echo $$ > \"$0.new\"; mv \"$0.new\" \"$0\"; exec sleep 600");
    ASSERT_GT(tool, 0);
    const bool tool_ended = wait_until([&] { return ended(tool); });
    if (!tool_ended) ::kill(tool, SIGKILL);
    EXPECT_TRUE(tool_ended) << "the tool kept running after the program was killed";
#endif
}

// A tool's descendant that left its group (setsid) dies with a program
// killed outright too, whatever its command line carries (the pass phrase
// for ipatool's): the keeper the tool runs under outlives the program just
// long enough to end it.
TEST(Runner, ADescendantThatLeftTheGroupDiesWithAProgramThatIsKilled) {
#if !defined(__linux__)
    GTEST_SKIP() << "the keeper is a Linux sub-reaper; Windows' job object kills on close";
#else
    TempDir tmp;
    const pid_t escaped = pid_left_by_a_killed_program(
        tmp / "escaped.pid",
        "setsid sh -c 'echo $$ > \"$0.new\"; mv \"$0.new\" \"$0\"; exec sleep 600' \"$0\" </dev/null >/dev/null 2>&1 & "
        "exec sleep 600");
    ASSERT_GT(escaped, 0);
    const bool escaped_ended = wait_until([&] { return ended(escaped); });
    if (!escaped_ended) ::kill(escaped, SIGKILL);
    EXPECT_TRUE(escaped_ended) << "the tool's escaped descendant kept running after the program was killed";
#endif
}

// ---- one program per data folder -----------------------------------------------------

TEST(SingleInstance, ASecondStartIsRefusedAndBringsTheFirstToTheFront) {
    TempDir tmp;
    int raised = 0;
    QObject context;
    {
        single_instance::SingleInstance first(tmp.path());
        ASSERT_TRUE(first.acquired());
        first.on_raise_request(&context, [&] { ++raised; });
        single_instance::SingleInstance second(tmp.path());
        EXPECT_FALSE(second.acquired());
        EXPECT_EQ(second.refusal(), single_instance::Refusal::AnotherProgramRuns);
        EXPECT_TRUE(second.ask_running_to_raise());
        EXPECT_TRUE(wait_until([&] { return raised == 1; }));
        EXPECT_FALSE(fs::exists(tmp / single_instance::RAISE_REQUEST_NAME));
    }
    single_instance::SingleInstance after(tmp.path());
    EXPECT_TRUE(after.acquired());
}

// The program ends without destructors: release() is what removes the lock,
// so the next start does not have to prove it stale.
TEST(SingleInstance, ReleaseRemovesTheLockFile) {
    TempDir tmp;
    single_instance::SingleInstance first(tmp.path());
    ASSERT_TRUE(first.acquired());
    first.release();
    EXPECT_FALSE(fs::exists(tmp / single_instance::LOCK_FILE_NAME));
    single_instance::SingleInstance next(tmp.path());
    EXPECT_TRUE(next.acquired());
}

// A lock that cannot be written because the disk is full is not another
// program running: the start must say what is true.
TEST(SingleInstance, AFullDiskIsToldApartFromAnotherProgramRunning) {
#if !defined(__linux__)
    GTEST_SKIP() << "the full disk is a small memory file system mounted in a Linux mount namespace";
#else
    TempDir tmp;
    const int status = full_disk::run_with_full(tmp.path(), [&] {
        single_instance::SingleInstance instance(tmp.path());
        return instance.acquired() ? 0 : 10 + static_cast<int>(instance.refusal());
    });
    if (status == full_disk::CANNOT_MOUNT) GTEST_SKIP() << "no mount namespace may be made here";
    EXPECT_EQ(status, 10 + static_cast<int>(single_instance::Refusal::DiskFull));
    EXPECT_EQ(single_instance::refusal_text(single_instance::Refusal::DiskFull),
              "Не удалось записать в папку данных: на диске нет места.");
#endif
}

// ---- the macOS hand-over says when the swap script did not start ----------------------

TEST(SwapScript, StartsOnlyWhenTheShellReallyRuns) {
    TARVISK_SKIP_ON_WINDOWS("the swap script is for macOS and runs in the POSIX shell");
#if !defined(_WIN32)
    TempDir tmp;
    const auto script = tmp / "swap.sh";
    const auto mark = tmp / "ran";
    std::ofstream(script) << "touch '" << mark.string() << "'\n";
    EXPECT_FALSE(updater::_start_script_with((tmp / "no-such-shell").string(), script));
    EXPECT_TRUE(updater::_start_script_with("/bin/sh", script));
    EXPECT_TRUE(wait_until([&] { return fs::exists(mark); }));
#endif
}

}  // namespace

namespace {

// How a Windows program splits its command line back into arguments (the
// rules of CommandLineToArgvW for every argument after the program's name).
std::vector<std::u16string> windows_split(const std::u16string& line) {
    std::vector<std::u16string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == u' ' || line[i] == u'\t')) ++i;
        if (i == line.size()) break;
        std::u16string arg;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == u'\\') ++i, ++backslashes;
            if (i < line.size() && line[i] == u'"') {
                arg.append(backslashes / 2, u'\\');
                if (backslashes % 2) {
                    arg.push_back(u'"');
                    continue;
                }
                quoted = !quoted;
                continue;
            }
            arg.append(backslashes, u'\\');
            if (i == line.size()) break;
            if (!quoted && (line[i] == u' ' || line[i] == u'\t')) break;
            arg.push_back(line[i]);
        }
        out.push_back(arg);
    }
    return out;
}

struct CommandLineCase {
    const char* label;
    std::string argument;
    std::u16string expected;  // how it appears on the command line
};

class WindowsCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(WindowsCommandLine, QuotesSoTheProgramReadsTheArgumentBack) {
    const auto line = process_runner::windows_command_line({"ipatool.exe", GetParam().argument});
    EXPECT_EQ(line, u"ipatool.exe " + GetParam().expected);
    const auto split = windows_split(line);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(QString::fromStdU16String(split[1]).toStdString(), GetParam().argument);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsCommandLine,
    ::testing::Values(CommandLineCase{"plain", "download", u"download"},
                      CommandLineCase{"cyrillic_folder", "C:\\Users\\Иван\\AppData\\Local\\TARVISK",
                                      u"C:\\Users\\Иван\\AppData\\Local\\TARVISK"},
                      CommandLineCase{"spaces", "C:\\Users\\Анна Мария\\Загрузки\\app.ipa",
                                      u"\"C:\\Users\\Анна Мария\\Загрузки\\app.ipa\""},
                      CommandLineCase{"quotes", "say \"hi\"", u"\"say \\\"hi\\\"\""},
                      CommandLineCase{"backslash_before_quote", "a\\\"b", u"\"a\\\\\\\"b\""},
                      CommandLineCase{"trailing_backslash_with_space", "C:\\my dir\\", u"\"C:\\my dir\\\\\""},
                      CommandLineCase{"trailing_backslash_alone", "C:\\dir\\", u"C:\\dir\\"},
                      CommandLineCase{"empty", "", u"\"\""},
                      CommandLineCase{"tab_and_newline", "a\tb\nc", u"\"a\tb\nc\""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
