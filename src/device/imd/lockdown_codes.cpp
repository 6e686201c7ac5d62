#include "device/imd/lockdown_codes.h"

namespace device_imd {
namespace {

using lockdown_errors::LockdownError;

// The library gives each word the phone sends a code of its own (lockdown.c,
// lockdownd_error_str_map, read by lockdownd_strtoerr), and has a few codes
// of its own side (PAIRING_FAILED, SSL_ERROR, INVALID_ARG).
LockdownError error_of(lockdownd_error_t code) {
    switch (code) {
        case LOCKDOWN_E_PASSWORD_PROTECTED: return LockdownError::PasswordProtected;
        case LOCKDOWN_E_USER_DENIED_PAIRING: return LockdownError::UserDeniedPairing;
        case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING: return LockdownError::PairingDialogResponsePending;
        case LOCKDOWN_E_MISSING_HOST_ID: return LockdownError::MissingHostID;
        case LOCKDOWN_E_INVALID_HOST_ID: return LockdownError::InvalidHostID;
        case LOCKDOWN_E_INVALID_PAIR_RECORD: return LockdownError::InvalidPairRecord;
        case LOCKDOWN_E_SAVE_PAIR_RECORD_FAILED: return LockdownError::SavePairRecordFailed;
        case LOCKDOWN_E_PAIRING_PROHIBITED_OVER_THIS_CONNECTION: return LockdownError::PairingProhibitedOverThisConnection;
        case LOCKDOWN_E_MISSING_VALUE: return LockdownError::MissingValue;
        case LOCKDOWN_E_ESCROW_LOCKED: return LockdownError::EscrowLocked;
        case LOCKDOWN_E_PAIRING_FAILED: return LockdownError::PairingFailed;
        case LOCKDOWN_E_SSL_ERROR: return LockdownError::SSLError;
        case LOCKDOWN_E_INVALID_ARG: return LockdownError::InvalidArgument;
        default: return LockdownError::Other;
    }
}

}  // namespace

lockdown_errors::Refusal refusal_of(lockdownd_error_t code) {
    const LockdownError error = error_of(code);
    const auto word = lockdown_errors::name_of(error);
    return {error, word.empty() ? "lockdownd error " + std::to_string(code) : std::string(word)};
}

lockdown_errors::Outcome outcome_of(lockdownd_error_t code) {
    if (code == LOCKDOWN_E_SUCCESS) return std::nullopt;
    return refusal_of(code);
}

}  // namespace device_imd
