#include "core/crash_logging.h"

#include "core/error_log.h"

namespace crash_logging {
namespace {

std::filesystem::path& log_file_storage() {
    static std::filesystem::path path;
    return path;
}

}  // namespace

const std::filesystem::path& log_file() { return log_file_storage(); }

void setup(const std::filesystem::path& log_file) {
    if (error_log::is_setup()) return;
    if (error_log::started_without_stderr()) error_log::route_stderr_to_log();
    if (!error_log::setup(log_file)) return;
    log_file_storage() = log_file;
    error_log::install_terminate_handler();
}

}  // namespace crash_logging
