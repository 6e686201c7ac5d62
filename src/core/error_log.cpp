#include "core/error_log.h"

#include "core/jobs.h"



#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "core/errors.h"
#include "core/file_io.h"

namespace error_log {
namespace {

namespace fs = std::filesystem;

// spdlog's own rotating sink names copies "app.1.log" and rotates only past
// the limit; ours keeps "app.log.1" and rotates when the next entry would
// reach it.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingFileSink(fs::path path, std::size_t max_bytes, int backups)
        : path_(std::move(path)), max_bytes_(max_bytes), backups_(backups) {
        open();
        if (!file_) throw std::system_error(errno, std::generic_category(), path_.string());
    }
    ~RotatingFileSink() override {
        if (file_) std::fclose(file_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        if (file_ && size_ > 0 && size_ + formatted.size() >= max_bytes_) rotate();
        if (!file_) open();
        if (!file_) return;
        if (std::fwrite(formatted.data(), 1, formatted.size(), file_) == formatted.size())
            size_ += formatted.size();
    }
    void flush_() override {
        if (file_) std::fflush(file_);
    }

private:
    fs::path copy_name(int index) const { return fs::path(path_.string() + "." + std::to_string(index)); }

    // Only a regular file of our own: a link planted at the name is not
    // followed and a FIFO there does not hold start-up up; then nothing is
    // logged, as when the file cannot be opened.
    void open() {
        const int fd = file_io::open_regular_for_appending(path_);
        if (fd < 0) return;
        const auto size = file_io::size_of(fd);
        file_ = size ? ::fdopen(fd, "ab") : nullptr;
        if (!file_) {
            file_io::close(fd);
            return;
        }
        size_ = static_cast<std::size_t>(*size);
    }

    void rotate() {
        std::fclose(file_);
        file_ = nullptr;
        std::error_code ec;
        for (int i = backups_; i >= 1; --i) {
            auto from = i == 1 ? path_ : copy_name(i - 1);
            if (fs::exists(from, ec)) {
                fs::remove(copy_name(i), ec);
                fs::rename(from, copy_name(i), ec);
            }
        }
        open();
    }

    fs::path path_;
    std::size_t max_bytes_;
    int backups_;
    std::FILE* file_ = nullptr;
    std::size_t size_ = 0;
};

std::shared_ptr<spdlog::logger> logger() { return spdlog::get(LOGGER_NAME); }

std::mutex setup_mutex;

}  // namespace

std::shared_ptr<spdlog::logger> make_logger(const std::string& name, const fs::path& log_file, std::size_t max_bytes,
                                            int backups) {
    spdlog::sink_ptr sink;
    try {
        sink = std::make_shared<RotatingFileSink>(log_file, max_bytes, backups);
    } catch (const std::exception&) {
        sink = std::make_shared<spdlog::sinks::null_sink_mt>();
    }
    auto log = std::make_shared<spdlog::logger>(name, sink);
    // One line feed ends an entry on every platform (spdlog would end them with CR LF on Windows).
    log->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%d %H:%M:%S ERROR %v",
                                                                    spdlog::pattern_time_type::local, "\n"));
    log->set_level(spdlog::level::err);
    log->flush_on(spdlog::level::err);
    return log;
}

bool setup(const fs::path& log_file) {
    std::lock_guard lock(setup_mutex);
    if (logger()) return false;
    spdlog::register_logger(make_logger(LOGGER_NAME, log_file));
    return true;
}

bool is_setup() { return logger() != nullptr; }

void error(std::string_view message) {
    if (auto log = logger()) log->error(std::string(message));
}

void exception(std::string_view prefix, const std::exception_ptr& error_ptr) {
    error(std::string(prefix) + "\n" + errors::describe_trace(error_ptr));
}

void install_terminate_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::set_terminate([] {
            if (auto current = std::current_exception()) {
                exception("Необработанное исключение:", current);
                flush();
            }
            std::abort();
        });
    });
}

namespace {
std::atomic<bool> stderr_routed{false};
enum class StartStream { NotNoted, Given, Missing };
std::atomic<StartStream> stream_at_start{StartStream::NotNoted};
}  // namespace

bool has_stderr() { return file_io::has_stderr(); }

void hold_standard_streams() {
    stream_at_start = file_io::has_stderr() ? StartStream::Given : StartStream::Missing;
    file_io::hold_standard_slots();
}

bool started_without_stderr() {
    switch (stream_at_start.load()) {
        case StartStream::Given: return false;
        case StartStream::Missing: return true;
        case StartStream::NotNoted: break;
    }
    return !file_io::has_stderr();
}

void route_stderr_to_log() {
    const int fd = file_io::route_stderr_into_pipe();
    if (fd < 0) return;
    stderr_routed = true;
    // Owned by the process's registry; it ends when the stream's last writer closes.
    jobs::process_jobs().start("tarvisk-stderr", [fd] {
        char buffer[4096];
        for (;;) {
            const auto n = file_io::read_some(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::string_view piece(buffer, static_cast<std::size_t>(n));
            const auto* ws = " \t\r\n\v\f";
            auto first = piece.find_first_not_of(ws);
            if (first == std::string_view::npos) continue;
            auto last = piece.find_last_not_of(ws);
            error(piece.substr(first, last - first + 1));
        }
        file_io::close(fd);
    });
}

void close_stderr_route() {
    if (!stderr_routed.exchange(false)) return;
    // The reader sees the end of its pipe once slot 2 no longer holds the writer.
    file_io::detach_stderr();
}

void flush() {
    if (auto log = logger()) log->flush();
}

}  // namespace error_log
