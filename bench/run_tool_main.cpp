// tarvisk-bench-runner STANDIN SCRATCH_DIR: the cost of the ipatool runner
// around a tool that prints 50 MB of log lines (wall time and peak memory
// of the run, against the child writing to /dev/null), and the time of the
// tool check on a 60 MB file hashed in 1 MiB blocks.
#include <QCryptographicHash>
#include <QFile>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "store/store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double peak_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The child alone: its output goes to /dev/null.
double child_alone(const std::vector<std::string>& argv) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarvisk-bench-runner STANDIN SCRATCH_DIR\n");
        return 2;
    }
    const fs::path standin = argv[1], scratch = argv[2];
    fs::create_directories(scratch / "home");
    {
        std::ofstream(scratch / "flood.json")
            << R"({"faults":[{"command":"info","kind":"flood","megabytes":50,"times":-1}]})";
    }
    ::setenv("HOME", (scratch / "home").c_str(), 1);
    ::setenv("TARVISK_STANDIN_STORE", (scratch / "flood.json").c_str(), 1);
    const std::vector<std::string> command = {standin.string(), "--non-interactive", "--format", "json",
                                              "--keychain-passphrase", std::string(32, 'a'), "auth", "info"};
    const double alone = child_alone(command);
    const double before = peak_mb();
    process_runner::SystemProcessRunner runner;
    const auto start = Clock::now();
    const auto run = runner.run(command, std::chrono::minutes(5));
    const double through_runner = seconds_since(start);
    std::printf("50 MB of log lines: child alone %.3f s, through the runner %.3f s; output kept %.1f MB; "
                "peak memory %.1f MB (%.1f MB before)\n",
                alone, through_runner, static_cast<double>(run.out.size() + run.err.size()) / 1048576.0, peak_mb(),
                before);
    run.out.size() > 0 ? void() : void(std::fprintf(stderr, "no output?\n"));

    // The tool check on 60 MB.
    const fs::path tool = scratch / "tools" / "ipatool.exe";
    fs::create_directories(tool.parent_path());
    {
        std::ofstream out(tool, std::ios::binary);
        const std::string block(1048576, '\x5a');
        for (int i = 0; i < 60; ++i) out << block;
    }
    QFile file(QString::fromStdString(tool.string()));
    file.open(QIODevice::ReadOnly);
    QCryptographicHash reference(QCryptographicHash::Sha256);
    reference.addData(&file);
    store::Config config;
    config.base_dir = scratch;
    config.data_dir = scratch / "data";
    config.ipatool = tool;
    config.expected_ipatool_sha256 = reference.result().toHex().toStdString();
    store::Store store(config);
    const auto hash_start = Clock::now();
    store._verify_ipatool();
    std::printf("tool check of a 60 MB file: %.3f s\n", seconds_since(hash_start));
    return 0;
}
