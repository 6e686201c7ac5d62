#include "device/service_check.h"

#include <algorithm>

namespace service_check {
namespace {

using system_look::RegistryRoot;
using system_look::ServiceRun;

Diagnosis only(Trouble t) { return Diagnosis{t, AppleSoftware::None, {}}; }

// Where Debian and other systems put usbmuxd and its udev rule.
const char* const USBMUXD_PROGRAMS[] = {"/usr/sbin/usbmuxd", "/usr/bin/usbmuxd", "/sbin/usbmuxd",
                                        "/usr/local/sbin/usbmuxd"};
const char* const UDEV_RULES[] = {"/lib/udev/rules.d/39-usbmuxd.rules", "/usr/lib/udev/rules.d/39-usbmuxd.rules",
                                  "/etc/udev/rules.d/39-usbmuxd.rules",
                                  "/usr/local/lib/udev/rules.d/39-usbmuxd.rules"};

// The phones usbmuxd's udev rule starts it for: Apple's vendor 05ac with
// products 12[9a]x and 190[1-5] (the T1 chip's 8600 is a Mac's, no phone).
bool is_apple_phone(const std::string& usb) {
    if (usb.size() != 9 || usb.compare(0, 5, "05ac:") != 0) return false;
    const std::string product = usb.substr(5);
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    if (product[0] == '1' && product[1] == '2' && (product[2] == '9' || product[2] == 'a') && hex(product[3])) return true;
    return product.compare(0, 3, "190") == 0 && product[3] >= '1' && product[3] <= '5';
}

Diagnosis linux_diagnosis(const system_look::SystemLook& look) {
    const auto any = [&](const auto& paths) {
        return std::any_of(std::begin(paths), std::end(paths), [&](const char* p) { return look.file_exists(p); });
    };
    if (!any(USBMUXD_PROGRAMS)) return only(Trouble::UsbmuxdMissing);
    if (const auto usb = look.usb_devices(); usb && std::any_of(usb->begin(), usb->end(), is_apple_phone))
        return only(Trouble::PhoneWithoutService);
    return only(any(UDEV_RULES) ? Trouble::NoPhone : Trouble::UsbmuxdNotStarted);
}

// Packaged apps are registered machine-wide and per user under these keys,
// one subkey per package: "<name>_<version>_<arch>_<resource>_<publisher>".
const char* const PACKAGES_MACHINE =
    "SOFTWARE\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\PackageRepository\\Packages";
const char* const PACKAGES_USER =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";
const char* const APPLE_DEVICES_PACKAGE = "AppleInc.AppleDevices_";
const char* const APPLE_PUBLISHER = "_nzyj5cx40ttqa";
// iTunes and Apple Mobile Device Support from apple.com keep these.
const char* const ITUNES_KEYS[] = {"SOFTWARE\\Apple Computer, Inc.\\iTunes",
                                   "SOFTWARE\\Apple Inc.\\Apple Mobile Device Support"};

bool apple_devices_installed(const system_look::SystemLook& look) {
    for (const auto& [root, path] : {std::pair{RegistryRoot::LocalMachine, PACKAGES_MACHINE},
                                     std::pair{RegistryRoot::CurrentUser, PACKAGES_USER}})
        for (const auto& name : look.registry_subkeys(root, path))
            if (name.rfind(APPLE_DEVICES_PACKAGE, 0) == 0 && name.size() > 14 &&
                name.compare(name.size() - 14, 14, APPLE_PUBLISHER) == 0)
                return true;
    return false;
}

Diagnosis windows_diagnosis(const system_look::SystemLook& look) {
    const bool store = apple_devices_installed(look);
    const bool itunes = std::any_of(std::begin(ITUNES_KEYS), std::end(ITUNES_KEYS), [&](const char* key) {
        return look.registry_key_exists(RegistryRoot::LocalMachine, key);
    });
    Diagnosis d;
    d.software = store && itunes ? AppleSoftware::Both
                 : store         ? AppleSoftware::AppleDevices
                 : itunes        ? AppleSoftware::ITunes
                                 : AppleSoftware::None;
    ServiceRun run = ServiceRun::Missing;
    for (const char* name : {APPLE_SERVICE, APPLE_SERVICE_PACKAGED}) {
        run = look.service_state(name);
        if (run != ServiceRun::Missing) {
            d.service_name = name;
            break;
        }
    }
    if (d.software == AppleSoftware::Both) d.trouble = Trouble::BothInstalled;
    else if (run == ServiceRun::Stopped || run == ServiceRun::Disabled) d.trouble = Trouble::ServiceStopped;
    else if (d.software == AppleSoftware::None && run == ServiceRun::Missing) d.trouble = Trouble::NoAppleSoftware;
    else d.trouble = Trouble::ServiceSilent;
    return d;
}

QString quoted(const std::string& name) { return "«" + QString::fromStdString(name.empty() ? APPLE_SERVICE : name) + "»"; }

}  // namespace

Diagnosis diagnose(platform::Platform p, const system_look::SystemLook& look) {
    switch (p) {
        case platform::Platform::Windows: return windows_diagnosis(look);
        case platform::Platform::MacOS: return only(Trouble::MacService);
        case platform::Platform::Other: return linux_diagnosis(look);
    }
    return only(Trouble::MacService);
}

QString advice(const Diagnosis& d) {
    switch (d.trouble) {
        case Trouble::UsbmuxdMissing:
            return "Не установлен пакет usbmuxd — без него компьютер не видит iPhone.\n"
                   "Установите его командой «sudo apt install usbmuxd», затем переподключите iPhone и нажмите «Обновить».";
        case Trouble::NoPhone:
            return "iPhone не подключён: служба usbmuxd запускается сама, когда iPhone подключают кабелем.\n"
                   "Подключите iPhone USB-кабелем, разблокируйте его и нажмите «Обновить». Если он уже подключён, "
                   "запустите службу командой «sudo systemctl start usbmuxd».";
        case Trouble::PhoneWithoutService:
            return "iPhone подключён, но служба usbmuxd не запустилась.\n"
                   "Отключите и снова подключите кабель или запустите службу командой «sudo systemctl start usbmuxd», "
                   "затем нажмите «Обновить».";
        case Trouble::UsbmuxdNotStarted:
            return "Служба usbmuxd установлена, но не запущена.\n"
                   "Подключите iPhone кабелем, запустите службу командой «sudo systemctl start usbmuxd» и нажмите "
                   "«Обновить».";
        case Trouble::NoAppleSoftware:
            return "Не найдено приложение Apple для работы с iPhone — без него Windows не видит телефон.\n"
                   "Установите бесплатное приложение «Apple Devices» из Microsoft Store (или iTunes с сайта Apple), "
                   "затем переподключите iPhone.";
        case Trouble::BothInstalled:
            return "Установлены сразу «Apple Devices» из Microsoft Store и iTunes с сайта Apple: вместе они мешают друг "
                   "другу, и компьютер не видит iPhone.\n"
                   "Оставьте одно из них — другое удалите в «Параметры → Приложения» — и перезагрузите компьютер.";
        case Trouble::ServiceStopped:
            return "Служба " + quoted(d.service_name) + " установлена, но остановлена — без неё компьютер не видит iPhone.\n"
                   "Нажмите «Запустить службу»: Windows спросит разрешение администратора.";
        case Trouble::ServiceSilent:
            if (d.software == AppleSoftware::AppleDevices)
                return "Приложение «Apple Devices» установлено, но его служба не отвечает.\n"
                       "Перезагрузите компьютер; если не поможет — переустановите «Apple Devices» из Microsoft Store.";
            if (d.software == AppleSoftware::ITunes)
                return "iTunes установлен, но служба " + quoted(d.service_name) + " не отвечает.\n"
                       "Перезагрузите компьютер; если не поможет — переустановите iTunes с сайта Apple.";
            return "Служба " + quoted(d.service_name) + " не отвечает.\nПерезагрузите компьютер.";
        case Trouble::MacService:
            return "Не удалось связаться со службой Apple Mobile Device.\n"
                   "Проверьте кабель и разблокируйте iPhone: на macOS служба входит в систему, ставить ничего не нужно.";
    }
    return {};
}

bool startable(const Diagnosis& d) { return d.trouble == Trouble::ServiceStopped && !d.service_name.empty(); }

bool needs_apple_software(const Diagnosis& d) { return d.trouble == Trouble::NoAppleSoftware; }

}  // namespace service_check
