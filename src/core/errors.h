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
    // `details`: the words of a tool, a phone or a server behind the
    // failure, for the log and for a box's "more" part, never the sentence.
    explicit Error(const std::string& message, std::exception_ptr cause = nullptr, std::string details = {})
        : std::runtime_error(message), cause_(std::move(cause)), details_(std::move(details)) {}
    const std::exception_ptr& cause() const noexcept { return cause_; }
    const std::string& details() const noexcept { return details_; }

private:
    std::exception_ptr cause_;
    std::string details_;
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

// The first details along the chain of causes; empty when none has any.
std::string details_of(const std::exception_ptr& error);

}  // namespace errors
