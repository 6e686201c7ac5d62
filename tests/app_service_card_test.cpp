// The install page's card when the device service does not answer: the
// start-up check finds out why from what the system shows (a planted one
// here), and the card says what to do and offers the one button that helps.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "device/device.h"
#include "fakes/fake_device_backend.h"
#include "fakes/fake_system_look.h"
#include "test_support.h"
#include "ui/app.h"
#include "window_find.h"
#include "window_under_test.h"

namespace {

using system_look::RegistryRoot;
using system_look::ServiceRun;
using system_look::StartOutcome;
using test_support::wait_until;
using window_find::child;

const char* const ITUNES = "SOFTWARE\\Apple Computer, Inc.\\iTunes";
const char* const PACKAGES =
    "SOFTWARE\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\PackageRepository\\Packages";

class ServiceCard : public ::testing::Test, protected test_window::WindowUnderTest {
protected:
    std::shared_ptr<fakes::FakeDeviceBackend> fake = std::make_shared<fakes::FakeDeviceBackend>();
    std::shared_ptr<fakes::FakeSystemLook> look = std::make_shared<fakes::FakeSystemLook>();
    std::vector<QUrl> opened;

    void SetUp() override {
        fake->list_failure = fakes::BackendError(fakes::FailureKind::UsbmuxUnreachable, "connection refused");
    }
    // The window on `p`, after its start-up check of the service.
    void checked_on(platform::Platform p) {
        app::Options options;
        options.platform = p;
        options.system_look = look;
        options.devices = std::make_shared<device::Service>(fake);
        options.open_url = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        build_app(options);
        app->check_apple_service();
        ASSERT_TRUE(wait_until([&] { return !child<QFrame>(*app, "apple_warning")->isHidden(); }));
    }
    QString text() const { return child<QLabel>(*app, "apple_warning_text")->text(); }
    QPushButton* button() const { return child<QPushButton>(*app, "apple_warning_btn"); }
};

struct CardCase {
    const char* label;
    platform::Platform platform;
    std::function<void(fakes::FakeSystemLook&)> plant;
    const char* starts_with;
    const char* button;
};

TEST_F(ServiceCard, SaysWhatTheSystemShowsAndOffersWhatHelps) {
    const std::vector<CardCase> cases{
        {"linux_without_usbmuxd", platform::Platform::Other, [](auto&) {},
         "Не установлен пакет usbmuxd — без него компьютер не видит iPhone.", "Обновить список"},
        {"linux_no_phone", platform::Platform::Other,
         [](auto& l) {
             l.files = {"/usr/sbin/usbmuxd", "/lib/udev/rules.d/39-usbmuxd.rules"};
             l.usb = std::vector<std::string>{"1d6b:0002"};
         },
         "iPhone не подключён: служба usbmuxd запускается сама, когда iPhone подключают кабелем.", "Обновить список"},
        {"linux_phone_plugged", platform::Platform::Other,
         [](auto& l) {
             l.files = {"/usr/sbin/usbmuxd", "/lib/udev/rules.d/39-usbmuxd.rules"};
             l.usb = std::vector<std::string>{"05ac:12a8"};
         },
         "iPhone подключён, но служба usbmuxd не запустилась.", "Обновить список"},
        {"windows_nothing", platform::Platform::Windows, [](auto&) {},
         "Не найдено приложение Apple для работы с iPhone", "Скачать Apple Devices"},
        {"windows_both", platform::Platform::Windows,
         [](auto& l) {
             l.keys.insert({RegistryRoot::LocalMachine, ITUNES});
             l.subkeys[{RegistryRoot::LocalMachine, PACKAGES}] = {"AppleInc.AppleDevices_1.0.0.0_x64__nzyj5cx40ttqa"};
         },
         "Установлены сразу «Apple Devices» из Microsoft Store и iTunes с сайта Apple", "Обновить список"},
        {"windows_stopped", platform::Platform::Windows,
         [](auto& l) {
             l.keys.insert({RegistryRoot::LocalMachine, ITUNES});
             l.services["Apple Mobile Device Service"] = ServiceRun::Stopped;
         },
         "Служба «Apple Mobile Device Service» установлена, но остановлена", "Запустить службу"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        *look = fakes::FakeSystemLook{};
        c.plant(*look);
        checked_on(c.platform);
        EXPECT_TRUE(text().startsWith(QString::fromUtf8(c.starts_with))) << text().toStdString();
        EXPECT_EQ(button()->text(), QString::fromUtf8(c.button));
    }
}

// "Запустить службу" asks Windows through the system's own way; once the
// service runs, the phones are looked for again and the card goes.
TEST_F(ServiceCard, StartsTheStoppedServiceAndLooksAgain) {
    look->keys.insert({RegistryRoot::LocalMachine, ITUNES});
    look->services["Apple Mobile Device Service"] = ServiceRun::Stopped;
    look->on_start = [this](const std::string& name) {
        look->services[name] = ServiceRun::Running;
        fake->list_failure.reset();
        return StartOutcome::Started;
    };
    checked_on(platform::Platform::Windows);
    button()->click();
    ASSERT_TRUE(wait_until([&] { return child<QFrame>(*app, "apple_warning")->isHidden() && !app->work().activity().busy(); }));
    EXPECT_EQ(look->started, std::vector<std::string>{"Apple Mobile Device Service"});
    EXPECT_GT(fake->record.device_lists, 1);
    EXPECT_TRUE(dialogs->shown.empty());
}

// The administrator's question answered "No": the card stays, the status says why.
TEST_F(ServiceCard, AStartTheUserDeclinedLeavesTheCard) {
    look->services["AppleMobileDeviceService"] = ServiceRun::Disabled;
    look->on_start = [](const std::string&) { return StartOutcome::Declined; };
    checked_on(platform::Platform::Windows);
    EXPECT_EQ(button()->text(), "Запустить службу");
    button()->click();
    ASSERT_TRUE(wait_until([&] { return !app->work().activity().busy() && !look->started.empty(); }));
    EXPECT_EQ(app->work().activity().status_var.get(), "Служба не запущена: Windows не получила разрешения администратора.");
    EXPECT_FALSE(child<QFrame>(*app, "apple_warning")->isHidden());
    look->on_start = [](const std::string&) { return StartOutcome::Failed; };
    button()->click();
    ASSERT_TRUE(wait_until([&] { return !dialogs->shown.empty(); }));
    EXPECT_EQ(dialogs->shown[0].title, "Служба Apple");
    EXPECT_TRUE(dialogs->shown[0].text.startsWith("Windows не запустила службу «AppleMobileDeviceService»."));
}

// The store's button on a Windows without Apple's software opens its page.
TEST_F(ServiceCard, WithoutAppleSoftwareTheButtonOpensTheStore) {
    checked_on(platform::Platform::Windows);
    button()->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].toString().contains("9NP83LWLPZ9K"));
}

}  // namespace
