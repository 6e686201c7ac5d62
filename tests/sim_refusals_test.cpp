// What real phones answer, replayed by the simulated iPhone through both
// device plug-ins: the refusals of an install with their codes, an app for a
// newer iOS, a phone not unlocked since it restarted, a forgotten trust, and
// the names of models.
#include "sim_device_fixture.h"

namespace {

using namespace sim_fixture;
using device::InstallRefusal;

std::optional<InstallRefusal> refusal_from(const std::function<void()>& action) {
    try {
        action();
    } catch (const device::DeviceError& e) {
        return e.refusal();
    }
    return std::nullopt;
}

struct RealRefusal {
    const char* label;
    json refuse;                 // as the scenario gives it
    InstallRefusal refusal;
    const char* sentence_start;  // the user's sentence
    const char* phone_words;     // in the details, never in the sentence
};

class RealRefusals : public SimDeviceTest, public ::testing::WithParamInterface<RealRefusal> {};

TEST_P(RealRefusals, AreToldApartByTheirCodesAndWords) {
    const auto& c = GetParam();
    start({phone("UDID-A", {{"ios", "14.5.1"}, {"install", {{"step_delay_ms", 1}, {"refuse", c.refuse}}}})});
    const auto package = tmp / "App.ipa";
    fakes::write_app_package(package, "com.tarvisk.app", "App", "1.0");
    auto connection = phones()->connect("UDID-A");
    const auto message = error_of([&] { device::install_ipa(*connection, package); });
    EXPECT_EQ(message.rfind(c.sentence_start, 0), 0u) << message;
    EXPECT_EQ(message.find(c.phone_words), std::string::npos) << message;
    EXPECT_EQ(refusal_from([&] { device::install_ipa(*connection, package); }), c.refusal);
    const auto details = details_from([&] { device::install_ipa(*connection, package); });
    EXPECT_EQ(details.rfind("Ответ устройства: ", 0), 0u) << details;
    EXPECT_NE(details.find(c.phone_words), std::string::npos) << details;
    // Nothing is ever removed to make room: the app the phone already has stays.
    EXPECT_EQ(test_support::read_file(sim->requests_log()).find("Uninstall"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Phones, RealRefusals,
    ::testing::Values(
        RealRefusal{"profile_missing", {{"known", "profile_missing"}}, InstallRefusal::ProfileMissing,
                    "iPhone отклонил установку: проблема с provisioning-профилем",
                    "ApplicationVerificationFailed (0xe8008015): Failed to verify code signature"},
        RealRefusal{"free_app_limit", {{"known", "free_app_limit"}}, InstallRefusal::FreeAppLimit,
                    "iPhone отклонил установку: достигнут лимит бесплатного Apple ID",
                    "(0xe8008021): This device has reached the maximum number of installed apps"},
        RealRefusal{"free_app_limit_old", {{"known", "free_app_limit_old"}}, InstallRefusal::FreeAppLimit,
                    "iPhone отклонил установку: достигнут лимит бесплатного Apple ID",
                    "The maximum number of apps for free development profiles has been reached."},
        RealRefusal{"identity_revoked", {{"known", "identity_revoked"}}, InstallRefusal::IdentityRevoked,
                    "iPhone отклонил установку: сертификат, которым подписан IPA, больше не действителен",
                    "The identity used to sign the executable is no longer valid."},
        RealRefusal{"no_signature", {{"known", "no_signature"}}, InstallRefusal::NoSignature,
                    "iPhone отклонил установку: IPA не подписан.", "0xe800801c (No code signature found.)"},
        RealRefusal{"bad_entitlements", {{"known", "bad_entitlements"}}, InstallRefusal::BadEntitlements,
                    "iPhone отклонил установку: IPA подписан с правами (entitlements)",
                    "The executable was signed with invalid entitlements."},
        RealRefusal{"mismatched_identifier", {{"known", "mismatched_identifier"}}, InstallRefusal::InstalledCopyDiffers,
                    "iPhone отклонил установку: на нём уже есть это приложение, подписанное другим сертификатом",
                    "MismatchedApplicationIdentifierEntitlement: Upgrade's application-identifier entitlement"},
        // An older phone names both versions; the package here says nothing of the iOS it needs.
        RealRefusal{"os_too_low",
                    {{"error", "DeviceOSVersionTooLow"},
                     {"description", "The system version is lower than the minimum OS version specified for bundle "
                                     "at /var/installd/x/Payload/App.app. Have 14.5.1; need 15.0"}},
                    InstallRefusal::IosTooOld,
                    "Эта версия приложения требует iOS 15.0 или новее, а на iPhone установлена iOS 14.5.1.",
                    "DeviceOSVersionTooLow: The system version is lower"}),
    [](const auto& info) { return std::string(info.param.label); });

// The package's MinimumOSVersion against the phone's ProductVersion, before a
// byte is sent; a package the phone can run, or one that says no version
// the program can read, goes to the phone, which refuses a newer one itself.
TEST_F(SimDeviceTest, PackageForNewerIosIsRefusedBeforeItIsSent) {
    start({phone("UDID-OLD", {{"ios", "14.5.1"}})});
    const auto newer = tmp / "Newer.ipa", fitting = tmp / "Fitting.ipa", unreadable = tmp / "Unreadable.ipa";
    fakes::write_app_package(newer, "com.tarvisk.newer", "Newer", "2.0", 1000, "15.0");
    fakes::write_app_package(fitting, "com.tarvisk.fitting", "Fitting", "1.0", 1000, "14.5");
    fakes::write_app_package(unreadable, "com.tarvisk.unreadable", "Unreadable", "1.0", 1000, "fifteen");
    auto connection = phones()->connect("UDID-OLD");
    EXPECT_EQ(error_of([&] { device::install_ipa(*connection, newer); }),
              "Эта версия приложения требует iOS 15.0 или новее, а на iPhone установлена iOS 14.5.1.\n"
              "Обновите iOS на iPhone или установите более раннюю версию приложения.");
    EXPECT_EQ(refusal_from([&] { device::install_ipa(*connection, newer); }), InstallRefusal::IosTooOld);
    EXPECT_EQ(test_support::read_file(sim->requests_log()).find("StartService com.apple.afc"), std::string::npos);
    EXPECT_EQ(error_of([&] { device::install_ipa(*connection, fitting); }), "<no error>");
    EXPECT_EQ(error_of([&] { device::install_ipa(*connection, unreadable); }), "<no error>");
}

// The simulated phone refuses such a package by itself, as a real one does,
// to a tool that does not look first.
TEST_F(SimDeviceTest, TheSimulatedPhoneRefusesAnAppForANewerIosItself) {
    start({phone("UDID-OLD", {{"ios", "14.5.1"}})});
    const auto newer = tmp / "Newer.ipa";
    fakes::write_app_package(newer, "com.tarvisk.newer", "Newer", "2.0", 1000, "15.0");
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start("ideviceinstaller", {"-i", QString::fromStdString(newer.string())});
    ASSERT_TRUE(tool.waitForFinished(30000));
    const auto said = QString::fromUtf8(tool.readAll());
    EXPECT_TRUE(said.contains("DeviceOSVersionTooLow")) << said.toStdString();
    EXPECT_TRUE(said.contains("Have 14.5.1; need 15.0")) << said.toStdString();
}

class LockedSinceRestart : public SimDeviceTest, public ::testing::WithParamInterface<const char*> {};

// Lockdown answers; every service it would start is refused until the passcode is entered once.
TEST_P(LockedSinceRestart, AsksToUnlockOnBothRoadsAlike) {
    start({phone("UDID-A", {{"locked_since_restart", GetParam()}})});
    auto connection = phones()->connect("UDID-A");
    EXPECT_EQ(device::get_device_details(*connection).second, "18.1");
    EXPECT_EQ(error_of([&] { device::list_user_apps(*connection); }),
              "Разблокируйте iPhone — после перезапуска его нужно разблокировать хотя бы раз — и повторите.");
    EXPECT_EQ(details_from([&] { device::list_user_apps(*connection); }),
              std::string("Ответ устройства: com.apple.mobile.installation_proxy: ") + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Answers, LockedSinceRestart, ::testing::Values("MissingValue", "EscrowLocked"));

// The computer keeps the record of a trust the phone forgot: the phone asks
// again, and once trusted the new record serves the next connection.
TEST_F(SimDeviceTest, ForgottenTrustIsAskedForAgain) {
    start({phone("UDID-RESET", {{"trust", "reset"}})});
    {
        auto connection = phones()->connect("UDID-RESET", 5);
        EXPECT_EQ(device::get_device_details(*connection).second, "18.1");
    }
    auto again = phones()->connect("UDID-RESET", 5);
    EXPECT_TRUE(device::list_user_apps(*again).empty());
    const std::string log = test_support::read_file(sim->requests_log());
    std::size_t pairs = 0;
    for (auto at = log.find("lockdown UDID-RESET Pair"); at != std::string::npos;
         at = log.find("lockdown UDID-RESET Pair", at + 1))
        ++pairs;
    EXPECT_EQ(pairs, 1u) << log;
}

struct ModelCase {
    const char* product_type;
    const char* shown;
};

class ModelNames : public SimDeviceTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelNames, FromTheTableOrTheFamily) {
    start({phone("UDID-M", {{"product_type", GetParam().product_type}})});
    auto connection = phones()->connect("UDID-M");
    EXPECT_EQ(device::get_device_details(*connection).first.toStdString(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ModelNames,
    ::testing::Values(ModelCase{"iPhone18,5", "iPhone 17e"}, ModelCase{"iPod9,1", "iPod touch (7-го поколения)"},
                      ModelCase{"iPad17,3", "iPad Pro 13 дюймов (M5)"}, ModelCase{"iPhone99,1", "iPhone (iPhone99,1)"},
                      ModelCase{"iPad99,7", "iPad (iPad99,7)"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
