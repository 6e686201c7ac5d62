#pragma once
// The one error base of the program: its message is a finished Russian
// sentence for the user; the failure it replaced stays attached for the log.

#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

namespace errors {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::exception_ptr cause = nullptr)
        : std::runtime_error(message), cause_(std::move(cause)) {}
    const std::exception_ptr& cause() const noexcept { return cause_; }

private:
    std::exception_ptr cause_;
};

// A failure of the operating system (file system, processes).
class OsError : public Error {
public:
    OsError(const std::string& message, std::error_code code, std::exception_ptr cause = nullptr)
        : Error(message, std::move(cause)), code_(code) {}
    std::error_code code() const noexcept { return code_; }

private:
    std::error_code code_;
};

// Type, message and chain of causes of an exception, one per line, for the log.
std::string describe_trace(const std::exception_ptr& error);

// The user-facing text of an exception: its message, or a fixed sentence
// for values that are not std::exception.
std::string message_of(const std::exception_ptr& error);

}  // namespace errors
