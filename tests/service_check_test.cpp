// Why the device service does not answer, from what each system shows:
// Linux's usbmuxd package, its udev rule and the USB devices; Windows's
// packaged "Apple Devices", iTunes's keys and the service's state.
#include <gtest/gtest.h>

#include "device/service_check.h"
#include "fakes/fake_system_look.h"

namespace {

using service_check::AppleSoftware;
using service_check::Trouble;
using system_look::RegistryRoot;
using system_look::ServiceRun;

const char* const PACKAGES_MACHINE =
    "SOFTWARE\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\PackageRepository\\Packages";
const char* const PACKAGES_USER =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";
const char* const STORE_APP = "AppleInc.AppleDevices_1.1540.24088.0_x64__nzyj5cx40ttqa";

struct LinuxCase {
    const char* label;
    std::set<std::string> files;
    std::optional<std::vector<std::string>> usb;
    Trouble expected;
};

class LinuxService : public ::testing::TestWithParam<LinuxCase> {};

TEST_P(LinuxService, TellsTheLikelyCase) {
    fakes::FakeSystemLook look;
    look.files = GetParam().files;
    look.usb = GetParam().usb;
    const auto d = service_check::diagnose(platform::Platform::Other, look);
    EXPECT_EQ(d.trouble, GetParam().expected);
    EXPECT_FALSE(service_check::startable(d));
}

const std::set<std::string> DEBIAN{"/usr/sbin/usbmuxd", "/lib/systemd/system/usbmuxd.service",
                                   "/lib/udev/rules.d/39-usbmuxd.rules"};

INSTANTIATE_TEST_SUITE_P(
    Cases, LinuxService,
    ::testing::Values(
        LinuxCase{"not_installed", {}, std::vector<std::string>{"05ac:12a8"}, Trouble::UsbmuxdMissing},
        LinuxCase{"no_phone", DEBIAN, std::vector<std::string>{"1d6b:0002", "046d:c52b"}, Trouble::NoPhone},
        LinuxCase{"usb_unreadable", DEBIAN, std::nullopt, Trouble::NoPhone},
        LinuxCase{"mac_chip_is_no_phone", DEBIAN, std::vector<std::string>{"05ac:8600"}, Trouble::NoPhone},
        LinuxCase{"phone_plugged", DEBIAN, std::vector<std::string>{"1d6b:0002", "05ac:12a8"}, Trouble::PhoneWithoutService},
        LinuxCase{"ipad_plugged", DEBIAN, std::vector<std::string>{"05ac:12ab"}, Trouble::PhoneWithoutService},
        LinuxCase{"recovery_mode", DEBIAN, std::vector<std::string>{"05ac:1905"}, Trouble::PhoneWithoutService},
        LinuxCase{"no_udev_rule", {"/usr/bin/usbmuxd"}, std::vector<std::string>{}, Trouble::UsbmuxdNotStarted}),
    [](const auto& info) { return std::string(info.param.label); });

struct WindowsCase {
    const char* label;
    bool store_machine, store_user, itunes;
    std::map<std::string, ServiceRun> services;
    Trouble trouble;
    AppleSoftware software;
};

class WindowsService : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(WindowsService, TellsTheComponentsApart) {
    const auto& c = GetParam();
    fakes::FakeSystemLook look;
    if (c.store_machine) look.subkeys[{RegistryRoot::LocalMachine, PACKAGES_MACHINE}] = {"Microsoft.WindowsStore_1", STORE_APP};
    if (c.store_user) look.subkeys[{RegistryRoot::CurrentUser, PACKAGES_USER}] = {STORE_APP};
    if (c.itunes) look.keys.insert({RegistryRoot::LocalMachine, "SOFTWARE\\Apple Computer, Inc.\\iTunes"});
    look.services = c.services;
    const auto d = service_check::diagnose(platform::Platform::Windows, look);
    EXPECT_EQ(d.trouble, c.trouble);
    EXPECT_EQ(d.software, c.software);
    EXPECT_EQ(service_check::startable(d), c.trouble == Trouble::ServiceStopped);
    EXPECT_EQ(service_check::needs_apple_software(d), c.trouble == Trouble::NoAppleSoftware);
    EXPECT_FALSE(service_check::advice(d).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsService,
    ::testing::Values(
        WindowsCase{"nothing", false, false, false, {}, Trouble::NoAppleSoftware, AppleSoftware::None},
        WindowsCase{"store_app_running", true, false, false, {{"AppleMobileDeviceService", ServiceRun::Running}},
                    Trouble::ServiceSilent, AppleSoftware::AppleDevices},
        WindowsCase{"store_app_of_the_user_stopped", false, true, false, {{"AppleMobileDeviceService", ServiceRun::Stopped}},
                    Trouble::ServiceStopped, AppleSoftware::AppleDevices},
        WindowsCase{"itunes_stopped", false, false, true, {{"Apple Mobile Device Service", ServiceRun::Stopped}},
                    Trouble::ServiceStopped, AppleSoftware::ITunes},
        WindowsCase{"itunes_turned_off", false, false, true, {{"Apple Mobile Device Service", ServiceRun::Disabled}},
                    Trouble::ServiceStopped, AppleSoftware::ITunes},
        WindowsCase{"both_conflict", true, false, true, {{"Apple Mobile Device Service", ServiceRun::Stopped}},
                    Trouble::BothInstalled, AppleSoftware::Both},
        WindowsCase{"service_without_software", false, false, false, {{"Apple Mobile Device Service", ServiceRun::Stopped}},
                    Trouble::ServiceStopped, AppleSoftware::None},
        WindowsCase{"itunes_without_service", false, false, true, {}, Trouble::ServiceSilent, AppleSoftware::ITunes}),
    [](const auto& info) { return std::string(info.param.label); });

// Another publisher's package of the same name is not Apple's.
TEST(WindowsServiceNames, OnlyApplesPackageCounts) {
    fakes::FakeSystemLook look;
    look.subkeys[{RegistryRoot::LocalMachine, PACKAGES_MACHINE}] = {"AppleInc.AppleDevices_1.0_x64__someoneelse0",
                                                                     "AppleInc.AppleDevicesPreview_1.0_x64__nzyj5cx40ttqa"};
    EXPECT_EQ(service_check::diagnose(platform::Platform::Windows, look).software, AppleSoftware::None);
    const auto stopped = service_check::Diagnosis{Trouble::ServiceStopped, AppleSoftware::ITunes, "Apple Mobile Device Service"};
    EXPECT_EQ(service_check::advice(stopped),
              "Служба «Apple Mobile Device Service» установлена, но остановлена — без неё компьютер не видит iPhone.\n"
              "Нажмите «Запустить службу»: Windows спросит разрешение администратора.");
}

}  // namespace
