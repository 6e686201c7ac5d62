// The device helper seen from outside: what crosses its pipes, and that it
// never outlives the program that started it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/process_groups.h"
#include "device/host/host_backend.h"
#include "device/host/host_messages.h"

namespace {

using plist_value::Array;
using plist_value::Bytes;
using plist_value::Date;
using plist_value::Dict;
using plist_value::Value;

TEST(DeviceHostMessages, EveryKindOfValueCrossesWhole) {
    const Value value = Dict{{"text", std::string("a\0b", 3)},  {"bytes", Bytes{std::string("\0\xff", 2)}},
                             {"signed", std::int64_t{-5}},      {"unsigned", std::uint64_t{UINT64_MAX}},
                             {"real", 2.5},                     {"date", Date{12.25}},
                             {"flags", Array{true, false, {}}}, {"empty", Dict{}}};
    EXPECT_EQ(device_host::decode(device_host::encode(value)), value);
}

TEST(DeviceHostMessages, BytesThatLieAreRefused) {
    const std::string whole = device_host::encode(Array{"one", "two"});
    std::string deep;
    for (int i = 0; i <= device_host::MAX_NESTING + 1; ++i) deep += std::string("\x09\x01\x00\x00\x00", 5);
    deep += '\0';
    const std::string cases[] = {
        whole.substr(0, whole.size() - 1),  // cut short
        whole + '\0',                       // something after the value
        std::string("\x09\xff\xff\xff\x7f", 5) + '\0',  // a count far past what follows
        std::string("\x06\x10\x00\x00\x00", 5) + "short",  // a text longer than the bytes
        std::string("\x2a"),                // no such kind
        deep,                               // nested past the limit
    };
    for (const auto& bytes : cases) EXPECT_FALSE(device_host::decode(bytes)) << testing::PrintToString(bytes);
}

bool gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    // Reparented and not yet reaped by whoever adopted it: a zombie is gone too.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field, state;
    stat >> field >> field >> state;
    return state == "Z";
}

// The program killed outright (no destructor, no way out) takes its idle
// helpers with it: they see their input close.
TEST(DeviceHost, AHelperEndsWithAKilledProgram) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        auto backend = device_host::make_backend(TARVISK_DEVICE_MODULE);
        if (device_host::check(*backend)) ::_exit(2);
        for (const auto helper : process_groups::processes_with_marker(process_groups::process_marker_prefix())) {
            const pid_t pid = static_cast<pid_t>(helper);
            [[maybe_unused]] auto wrote = ::write(report[1], &pid, sizeof pid);
        }
        ::close(report[1]);
        for (;;) ::pause();
    }
    ::close(report[1]);
    pid_t helper = 0;
    ASSERT_EQ(::read(report[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
    ::close(report[0]);
    ASSERT_FALSE(gone(helper));
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!gone(helper) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(gone(helper));
}

}  // namespace
