#include "device/lockdown/lockdown_errors.h"

#include <array>
#include <utility>

#include "device/device_backend.h"

namespace lockdown_errors {
namespace {

using device_backend::BackendError;
using device_backend::FailureKind;

// The words as the phone sends them (libimobiledevice lockdown.c,
// lockdownd_error_str_map; pymobiledevice3 lockdown.py, _request's
// exception_errors), and the two of the computer's side the Windows plug-in
// says in their place.
constexpr std::array<std::pair<std::string_view, LockdownError>, 12> WORDS{{
    {"PasswordProtected", LockdownError::PasswordProtected},
    {"UserDeniedPairing", LockdownError::UserDeniedPairing},
    {"PairingDialogResponsePending", LockdownError::PairingDialogResponsePending},
    {"MissingHostID", LockdownError::MissingHostID},
    {"InvalidHostID", LockdownError::InvalidHostID},
    {"InvalidPairRecord", LockdownError::InvalidPairRecord},
    {"SavePairRecordFailed", LockdownError::SavePairRecordFailed},
    {"PairingProhibitedOverThisConnection", LockdownError::PairingProhibitedOverThisConnection},
    {"MissingValue", LockdownError::MissingValue},
    {"EscrowLocked", LockdownError::EscrowLocked},
    {"PairingFailed", LockdownError::PairingFailed},
    {"SSLError", LockdownError::SSLError},
}};

FailureKind kind_of(LockdownError error) {
    switch (error) {
        case LockdownError::UserDeniedPairing: return FailureKind::UserDeniedPairing;
        case LockdownError::PairingDialogResponsePending: return FailureKind::PairingDialogPending;
        case LockdownError::PasswordProtected: return FailureKind::PasswordProtected;
        case LockdownError::InvalidHostID:
        case LockdownError::MissingHostID: return FailureKind::NotPaired;
        case LockdownError::SSLError:
        case LockdownError::InvalidPairRecord:
        case LockdownError::SavePairRecordFailed: return FailureKind::PairingFatal;
        case LockdownError::PairingFailed:
        case LockdownError::PairingProhibitedOverThisConnection: return FailureKind::PairingOther;
        case LockdownError::InvalidArgument: return FailureKind::InvalidArgument;
        // A value the phone does not have, outside StartService, is no lock.
        case LockdownError::MissingValue:
        case LockdownError::EscrowLocked:
        case LockdownError::Other: return FailureKind::Other;
    }
    return FailureKind::Other;
}

}  // namespace

LockdownError named(std::string_view word) {
    for (const auto& [name, error] : WORDS)
        if (name == word) return error;
    return LockdownError::Other;
}

std::string_view name_of(LockdownError error) {
    for (const auto& [name, known] : WORDS)
        if (known == error) return name;
    return {};
}

void fail(const std::string& what, const Refusal& refusal) {
    throw BackendError(kind_of(refusal.error), what + ": " + refusal.said);
}

void fail_service(const std::string& service, const Refusal& refusal) {
    // Every service is refused so until the passcode has been entered once;
    // the details name the answer as the phone gave it, on both libraries.
    if (refusal.error == LockdownError::MissingValue || refusal.error == LockdownError::EscrowLocked)
        throw BackendError(FailureKind::LockedSinceRestart, service + ": " + std::string(name_of(refusal.error)));
    fail(service, refusal);
}

void fail_not_attached(const std::string& serial) {
    throw BackendError(FailureKind::NoDevice, "No device found with udid " + serial);
}

void fail_disconnected() {
    throw BackendError(FailureKind::NoDevice, "The device was disconnected during the operation");
}

}  // namespace lockdown_errors
