#pragma once
// Running an outside program as a child: the argument list handed over as
// it is (never through a shell), the environment unchanged, nothing on its
// input, both output streams drained while it runs (so output of any size
// never blocks it), and a time limit enforced by killing it with everything
// it started; the child's own exit ends the run, whatever its descendants
// still hold, and they are ended with it. Blocking; made for background threads without an event loop.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace process_runner {

// After the child itself has exited, how long output still held open by a
// descendant is read before it is abandoned and the descendant ended.
inline constexpr std::chrono::milliseconds OUTPUT_DRAIN_GRACE{1000};

struct RunResult {
    int exit_code = 0;  // 128 + the signal for a child ended by one
    std::string out;    // UTF-8, invalid bytes replaced
    std::string err;
};

// The child ran past its limit and was killed.
class TimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The child wrote more than the runner keeps and was ended.
class TooMuchOutput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The caller asked the run to stop; the child and everything it started were ended.
class Cancelled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The child could not be started; the text is the system's.
class StartFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) = 0;
    // The same, ended early (Cancelled) once `stop` is requested. Runners
    // that cannot stop a child early run it to its end.
    virtual RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit, std::stop_token) {
        return run(argv, limit);
    }
};

// The operating system's processes.
class SystemProcessRunner final : public ProcessRunner {
public:
    // Output beyond `max_output_bytes` (both streams together) ends the child: TooMuchOutput.
    explicit SystemProcessRunner(std::size_t max_output_bytes = SIZE_MAX) : max_output_bytes_(max_output_bytes) {}
    RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) override {
        return run(argv, limit, std::stop_token());
    }
    RunResult run(const std::vector<std::string>& argv, std::chrono::milliseconds limit, std::stop_token stop) override;

private:
    std::size_t max_output_bytes_;
};

// Linux: every child started from now on runs under `keeper` (the program's
// tarvisk-child-keeper, beside it), which ends whatever the child started,
// in its group or out of it, once the child ends or the program does, a
// killed program included. Without the file, children are started directly.
// Elsewhere nothing changes: Windows' job object already ends them all.
void use_keeper(const std::filesystem::path& keeper);

// The command line CreateProcessW is given for `argv` (UTF-8), in UTF-16:
// each argument quoted so that a Windows program's own parsing gives it back
// unchanged (spaces, quotes, backslashes before a quote or at the end, an
// empty argument). Pure, so it is tested on every platform.
std::u16string windows_command_line(const std::vector<std::string>& argv);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_replacing_invalid(std::string bytes);

}  // namespace process_runner
