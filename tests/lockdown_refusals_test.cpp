// A phone's refusal fails alike through both device libraries: the Windows
// plug-in reads the phone's word, libimobiledevice hands over its code for
// that word; both end in one failure kind and one text.
#include <gtest/gtest.h>

#include "device/device_backend.h"
#include "device/imd/lockdown_codes.h"
#include "device/lockdown/lockdown_errors.h"

namespace {

using device_backend::BackendError;
using device_backend::FailureKind;

BackendError failure_of(const std::function<void()>& fail) {
    try {
        fail();
    } catch (const BackendError& e) {
        return e;
    }
    ADD_FAILURE() << "nothing was thrown";
    return BackendError(FailureKind::Other, "");
}

struct PhoneWord {
    const char* word;        // as the phone sends it
    lockdownd_error_t code;  // libimobiledevice's code for it (lockdown.c, lockdownd_error_str_map)
    FailureKind kind;        // asked through GetValue, Pair or StartSession
    FailureKind service_kind;  // asked through StartService
};

class LockdownRefusal : public ::testing::TestWithParam<PhoneWord> {};

TEST_P(LockdownRefusal, FailsAlikeThroughBothLibraries) {
    const auto& c = GetParam();
    const lockdown_errors::Refusal read{lockdown_errors::named(c.word), c.word};
    const auto by_code = device_imd::refusal_of(c.code);
    EXPECT_EQ(by_code.error, read.error);
    for (const auto& refusal : {read, by_code}) {
        const auto asked = failure_of([&] { lockdown_errors::fail("Pair", refusal); });
        EXPECT_EQ(asked.kind(), c.kind);
        EXPECT_EQ(std::string(asked.what()), std::string("Pair: ") + c.word);
        const auto started = failure_of([&] { lockdown_errors::fail_service("com.apple.afc", refusal); });
        EXPECT_EQ(started.kind(), c.service_kind);
        EXPECT_EQ(std::string(started.what()), std::string("com.apple.afc: ") + c.word);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, LockdownRefusal,
    ::testing::Values(
        PhoneWord{"PasswordProtected", LOCKDOWN_E_PASSWORD_PROTECTED, FailureKind::PasswordProtected,
                  FailureKind::PasswordProtected},
        PhoneWord{"UserDeniedPairing", LOCKDOWN_E_USER_DENIED_PAIRING, FailureKind::UserDeniedPairing,
                  FailureKind::UserDeniedPairing},
        PhoneWord{"PairingDialogResponsePending", LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING,
                  FailureKind::PairingDialogPending, FailureKind::PairingDialogPending},
        PhoneWord{"MissingHostID", LOCKDOWN_E_MISSING_HOST_ID, FailureKind::NotPaired, FailureKind::NotPaired},
        PhoneWord{"InvalidHostID", LOCKDOWN_E_INVALID_HOST_ID, FailureKind::NotPaired, FailureKind::NotPaired},
        PhoneWord{"InvalidPairRecord", LOCKDOWN_E_INVALID_PAIR_RECORD, FailureKind::PairingFatal,
                  FailureKind::PairingFatal},
        PhoneWord{"SavePairRecordFailed", LOCKDOWN_E_SAVE_PAIR_RECORD_FAILED, FailureKind::PairingFatal,
                  FailureKind::PairingFatal},
        PhoneWord{"PairingProhibitedOverThisConnection", LOCKDOWN_E_PAIRING_PROHIBITED_OVER_THIS_CONNECTION,
                  FailureKind::PairingOther, FailureKind::PairingOther},
        // Not unlocked since it restarted (libimobiledevice#1078, #213): only StartService says so.
        PhoneWord{"MissingValue", LOCKDOWN_E_MISSING_VALUE, FailureKind::Other, FailureKind::LockedSinceRestart},
        PhoneWord{"EscrowLocked", LOCKDOWN_E_ESCROW_LOCKED, FailureKind::Other, FailureKind::LockedSinceRestart}),
    [](const auto& info) { return std::string(info.param.word); });

// A word not told apart is any other failure on both, each keeping what it was given.
TEST(LockdownRefusal, AWordNotToldApartIsAnyOtherFailureWithItsOwnWords) {
    const lockdown_errors::Refusal read{lockdown_errors::named("SessionInactive"), "SessionInactive"};
    const auto by_code = device_imd::refusal_of(LOCKDOWN_E_SESSION_INACTIVE);
    EXPECT_EQ(failure_of([&] { lockdown_errors::fail_service("com.apple.afc", read); }).kind(), FailureKind::Other);
    EXPECT_EQ(std::string(failure_of([&] { lockdown_errors::fail("GetValue", read); }).what()),
              "GetValue: SessionInactive");
    EXPECT_EQ(failure_of([&] { lockdown_errors::fail_service("com.apple.afc", by_code); }).kind(), FailureKind::Other);
    EXPECT_EQ(std::string(failure_of([&] { lockdown_errors::fail("GetValue", by_code); }).what()),
              "GetValue: lockdownd error -23");
    EXPECT_FALSE(device_imd::outcome_of(LOCKDOWN_E_SUCCESS).has_value());
}

}  // namespace
