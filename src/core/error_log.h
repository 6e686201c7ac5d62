#pragma once
// The process-wide error log: logger "ipa-installer", ERROR entries only,
// app.log in the data folder rotating at 1 MiB with two older copies.

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <memory>
#include <thread>

namespace spdlog {
class logger;
}

namespace error_log {

inline constexpr const char* LOGGER_NAME = "ipa-installer";
inline constexpr std::size_t MAX_LOG_BYTES = 1048576;
inline constexpr int LOG_BACKUP_COUNT = 2;

// A logger with our entry format writing to `log_file`, rotated at
// `max_bytes` with `backups` older copies; when the file cannot be opened
// the logger discards every entry.
std::shared_ptr<spdlog::logger> make_logger(const std::string& name, const std::filesystem::path& log_file,
                                            std::size_t max_bytes = MAX_LOG_BYTES, int backups = LOG_BACKUP_COUNT);

// Attaches the rotating file (or, when it cannot be opened, a sink that
// discards) once per process. Returns false when it was already set up.
bool setup(const std::filesystem::path& log_file);

bool is_setup();

// Writes one ERROR entry; a no-op before setup().
void error(std::string_view message);

// "{prefix}\n{type: message, causes}" as one entry.
void exception(std::string_view prefix, const std::exception_ptr& error);

// Logs exceptions escaping any thread (std::terminate) before the process
// ends, as "Необработанное исключение:".
void install_terminate_handler();

// A windowed build may start without a standard error stream; then what the
// program writes there is logged instead, one trimmed piece per entry.
// Call it before setup(), so the log file cannot take the stream's place.
bool has_stderr();
// The first thing the program does: notes whether it was given a standard
// error stream, then holds the closed standard slots with the null device,
// so that no file opened before the routing below (the single-instance
// lock, a font file) becomes the stream. started_without_stderr() tells
// what it noted (before it is called, whether there is no stream now).
void hold_standard_streams();
bool started_without_stderr();
void route_stderr_to_log();

// Ends the routing above, so its reader stops (on the way out).
void close_stderr_route();

// Flushes pending entries; called before the process ends.
void flush();

}  // namespace error_log
