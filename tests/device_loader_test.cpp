#include "device/device_loader.h"
#include "device/service_check.h"

#include <gtest/gtest.h>

#include "ui/app.h"
#include "device/device.h"
#include "fakes/scripted_dialogs.h"
#include "test_support.h"

namespace {

TEST(DeviceLoader, MissingModuleGivesTheStartupBox) {
    fakes::ScriptedDialogs dialogs;
    const QString missing = device_loader::default_module_path() + ".missing";
    device::Service phones;
    EXPECT_FALSE(app::load_device_module(missing, phones, dialogs));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_EQ(dialogs.shown[0].title, "Ошибка запуска");
    const auto lines = dialogs.shown[0].text.split('\n');
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], device_loader::failure_text("", platform::host()).split('\n')[0]);
    EXPECT_EQ(lines[2], "");
    EXPECT_TRUE(lines[3].startsWith("Детали: ")) << lines[3].toStdString();
    EXPECT_GT(lines[3].size(), QString("Детали: ").size());
}

// The box names the program's own part that is missing and sends the user
// to reinstalling Tarvisk, never to a developer's package tool.
TEST(DeviceLoader, TheBoxNamesTheMissingPartAndTheReinstall) {
    struct Case {
        platform::Platform platform;
        const char* first;
        const char* remedy;
    };
    const Case cases[] = {
        {platform::Platform::Windows, "Не удалось загрузить компонент Tarvisk для работы с iPhone (tarvisk_device_wire.dll).",
         "Переустановите Tarvisk: установщик вернёт компонент на место."},
        {platform::Platform::MacOS, "Не удалось запустить компонент Tarvisk для работы с iPhone (tarvisk-device-host).",
         "Переустановите Tarvisk: скачайте программу заново и замените ею Tarvisk в папке «Программы»."},
        {platform::Platform::Other, "Не удалось запустить компонент Tarvisk для работы с iPhone (tarvisk-device-host).",
         "Переустановите пакет Tarvisk: он вернёт компонент на место и установит библиотеки, которые ему нужны."},
    };
    for (const auto& c : cases) {
        const QString text = device_loader::failure_text("no such file", c.platform);
        EXPECT_EQ(text, QString(c.first) + "\n" + c.remedy + "\n\nДетали: no such file");
        for (const char* tool : {"vcpkg", "brew", "apt", "libimobiledevice", "виртуальное окружение"})
            EXPECT_FALSE(text.contains(QString::fromUtf8(tool))) << tool;
    }
}

TEST(DeviceLoader, RealModuleLoadsAndSpeaksToUsbmux) {
    test_support::TempDir tmp;
    // No usbmux service answers on this socket.
    test_support::ScopedEnv socket("USBMUXD_SOCKET_ADDRESS", "UNIX:" + (tmp / "none.sock").string());
    auto phones = std::make_shared<device::Service>();
    ASSERT_FALSE(device_loader::load_for_platform(TARVISK_DEVICE_MODULE, *phones)) << "the built device library must load";
    ASSERT_TRUE(phones->has_backend());
    EXPECT_EQ(phones->model_name("iPhone16,2"), "iPhone 15 Pro Max");
    EXPECT_EQ(phones->model_name("iPhone99,1"), "iPhone (iPhone99,1)");
    EXPECT_FALSE(phones->apple_service_available());
    try {
        phones->list_devices();
        FAIL() << "expected the usbmux message";
    } catch (const device::DeviceError& e) {
        EXPECT_TRUE(device::service_unreachable(std::current_exception()));
        EXPECT_EQ(e.what(),
                  service_check::advice(service_check::diagnose(platform::host(), *system_look::host())).toStdString());
    }
}

}  // namespace
