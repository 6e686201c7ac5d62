#pragma once
// Why the phone's device service does not answer, as far as the system
// lets us tell, and what the user should do about it.
//
// Linux: Debian's usbmuxd is started by a udev rule when an iPhone is
// plugged in and exits when the last one goes (usbmuxd's
// udev/39-usbmuxd.rules.in, "usbmuxd -x" on removal, "--systemd" implying
// "-z"), so with no phone there is no socket: most often that is all.
// Windows: the service comes with "Apple Devices" from the Microsoft Store
// or with iTunes from apple.com; both at once conflict, and an installed
// "Apple Mobile Device Service" may be stopped (libimobiledevice#1371,
// AltStore#764, #1525).

#include <QString>

#include <string>

#include "core/platform.h"
#include "core/system_look.h"

namespace service_check {

enum class Trouble {
    // Linux
    UsbmuxdMissing,    // the usbmuxd package is not installed
    NoPhone,           // installed, started by the cable: no iPhone plugged in (or not seen)
    PhoneWithoutService,  // an iPhone is on the cable, but usbmuxd did not start
    UsbmuxdNotStarted,    // installed without the cable's rule, and not running
    // Windows
    NoAppleSoftware,   // neither "Apple Devices" nor iTunes
    BothInstalled,     // both at once: they conflict
    ServiceStopped,    // installed, the service stopped or turned off
    ServiceSilent,     // installed and running, and still no answer
    // macOS, where the service is part of the system
    MacService,
};

// What came with the service on Windows.
enum class AppleSoftware { None, AppleDevices, ITunes, Both };

struct Diagnosis {
    Trouble trouble = Trouble::NoPhone;
    AppleSoftware software = AppleSoftware::None;
    std::string service_name;  // the Windows service found, if any
    bool operator==(const Diagnosis&) const = default;
};

// The service's name as iTunes and Apple Mobile Device Support install it
// ("sc query" of AltStore#764), and as the Store's packaged app names it.
inline constexpr const char* APPLE_SERVICE = "Apple Mobile Device Service";
inline constexpr const char* APPLE_SERVICE_PACKAGED = "AppleMobileDeviceService";

// Called when the service does not answer: looks at the system through `look`.
Diagnosis diagnose(platform::Platform p, const system_look::SystemLook& look);
// The Russian advice for it, a finished text of one or a few sentences.
QString advice(const Diagnosis& d);
// Whether the program can ask Windows to start the service for the user.
bool startable(const Diagnosis& d);
// Whether the advice is to install Apple's software (the store button helps).
bool needs_apple_software(const Diagnosis& d);

}  // namespace service_check
