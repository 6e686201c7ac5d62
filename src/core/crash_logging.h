#pragma once
// The program's crash logging: the error log, what the program writes to a
// missing standard error stream, and exceptions that end the process, all in
// one file that error boxes name.

#include <filesystem>

namespace crash_logging {

// Sets up the error log at `log_file` and the process-wide exception hooks,
// once per process; later calls change nothing.
void setup(const std::filesystem::path& log_file);

// The log file named in error boxes; empty until setup() took one.
const std::filesystem::path& log_file();

}  // namespace crash_logging
