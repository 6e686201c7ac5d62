#include "device/device_loader.h"

#include <gtest/gtest.h>

#include "ui/app.h"
#include "device/device.h"
#include "fakes/scripted_dialogs.h"
#include "test_support.h"

namespace {

TEST(DeviceLoader, MissingModuleGivesTheStartupBox) {
    fakes::ScriptedDialogs dialogs;
    EXPECT_FALSE(app::_load_device_module("/nonexistent/tarvisk-device-host", *device::shared_service(), dialogs));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_EQ(dialogs.shown[0].title, "Ошибка запуска");
    const auto lines = dialogs.shown[0].text.split('\n');
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "Не удалось загрузить библиотеку libimobiledevice.");
    EXPECT_EQ(lines[1], "Установите зависимости в виртуальное окружение:");
    const char* command = platform::host() == platform::Platform::Windows ? "    vcpkg install libimobiledevice:x64-windows"
                          : platform::host() == platform::Platform::MacOS ? "    brew install libimobiledevice"
                                                                          : "    sudo apt install libimobiledevice6 libusbmuxd6 libplist3";
    EXPECT_EQ(lines[2], command);
    EXPECT_EQ(lines[3], "");
    EXPECT_TRUE(lines[4].startsWith("Детали: ")) << lines[4].toStdString();
    EXPECT_GT(lines[4].size(), QString("Детали: ").size());
}

TEST(DeviceLoader, CommandFitsThePlatform) {
    EXPECT_TRUE(device_loader::failure_text("x", platform::Platform::MacOS).contains("\n    brew install libimobiledevice\n"));
    EXPECT_TRUE(device_loader::failure_text("x", platform::Platform::Windows).contains("\n    vcpkg install"));
}

TEST(DeviceLoader, RealModuleLoadsAndSpeaksToUsbmux) {
    test_support::TempDir tmp;
    // No usbmux service answers on this socket.
    test_support::ScopedEnv socket("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (tmp / "none.sock").string());
    ASSERT_FALSE(device_loader::load_for_platform(TARVISK_DEVICE_MODULE)) << "the built device library must load";
    ASSERT_TRUE(device::has_backend());
    EXPECT_EQ(device::model_name("iPhone16,2"), "iPhone 15 Pro Max");
    EXPECT_EQ(device::model_name("iPhone99,1"), "iPhone (iPhone99,1)");
    EXPECT_FALSE(device::apple_service_available());
    try {
        device::list_devices();
        FAIL() << "expected the usbmux message";
    } catch (const device::DeviceError& e) {
        EXPECT_TRUE(device::service_unreachable(std::current_exception()));
        const char* first_words = platform::host() == platform::Platform::Other
                                      ? "Не удалось связаться со службой usbmuxd"
                                      : "Не удалось связаться со службой Apple Mobile Device.\n";
        EXPECT_EQ(std::string(e.what()).rfind(first_words, 0), 0u);
    }
    device::set_backend(nullptr);
}

}  // namespace
