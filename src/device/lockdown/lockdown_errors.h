#pragma once
// What lockdown's refusals mean to the program, one table for both device
// libraries: the phone names its refusal in an answer's "Error"
// ("PasswordProtected", "PairingDialogResponsePending", ...), which the
// Windows plug-in reads as it comes and libimobiledevice turns into one of
// its lockdownd_error_t codes first (lockdown.c, lockdownd_error_str_map);
// each side brings its word here, and both fail as one. A phone that is
// not attached, or went away, is said alike here too.

#include <optional>
#include <string>
#include <string_view>

namespace lockdown_errors {

// The refusals the program tells apart, by the names the phone gives them.
enum class LockdownError {
    PasswordProtected,             // locked with its passcode
    UserDeniedPairing,             // "Don't Trust"
    PairingDialogResponsePending,  // the trust question waits for an answer
    MissingHostID,
    InvalidHostID,  // the phone does not know this computer's record
    InvalidPairRecord,
    SavePairRecordFailed,
    PairingProhibitedOverThisConnection,
    // Answers to StartService of a phone not unlocked since it restarted
    // (MissingValue: libimobiledevice#1078; EscrowLocked: #213).
    MissingValue,
    EscrowLocked,
    // Not the phone's own: a pairing or its TLS that failed on the computer's
    // side, and a request the library could not form.
    PairingFailed,
    SSLError,
    InvalidArgument,
    Other,
};

// The refusal a phone's word stands for; Other for a word not told apart.
LockdownError named(std::string_view word);
// The phone's word for it ("" for Other).
std::string_view name_of(LockdownError error);

// A refusal as it came: `said` is what the details show of it, the phone's
// word or the library's code.
struct Refusal {
    LockdownError error = LockdownError::Other;
    std::string said;
};
using Outcome = std::optional<Refusal>;  // nothing: the request was answered

// Throws the BackendError the refusal stands for, its text "<what>: <said>".
[[noreturn]] void fail(const std::string& what, const Refusal& refusal);
// As fail(), for a service that lockdown would not start: a phone not
// unlocked since it restarted fails as such.
[[noreturn]] void fail_service(const std::string& service, const Refusal& refusal);

// No phone with that serial is attached, before anything was asked of it.
[[noreturn]] void fail_not_attached(const std::string& serial);
// The phone went away while a request was on it.
[[noreturn]] void fail_disconnected();

}  // namespace lockdown_errors
