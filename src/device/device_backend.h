#pragma once
// The device-services library as the program sees it: exactly the
// operations the device module needs, nothing more. The real ones are the
// libimobiledevice library run in helper processes (imd/, host/) and the
// Windows plug-in that speaks the protocols itself (wire/), both on what
// lockdown/ holds; tests use an in-process fake.
//
// Values cross this boundary as plist_value::Value. Failures cross it as
// BackendError, whose kind says which of the failures the program tells
// apart, and whose text is the library's own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "device/plist_value.h"

namespace device_backend {

using plist_value::Value;

enum class FailureKind {
    UsbmuxUnreachable,     // no usbmux service answers
    NoDevice,              // no device with that serial is attached
    UserDeniedPairing,     // "Don't Trust" on the phone
    PairingDialogPending,  // the trust question is still unanswered
    PasswordProtected,     // the phone is locked with its passcode
    NotPaired,             // not paired, or the host ID is unknown
    PairingFatal,
    PairingOther,
    // Not unlocked since it restarted: the phone starts no service until the
    // passcode has been entered once (StartService: MissingValue or EscrowLocked).
    LockedSinceRestart,
    InstallFailed,  // the phone refused an install; the text carries its answer
    InvalidArgument,  // a request the library cannot form, raised before anything is sent
    UnreadableText,   // the phone sent a text the library cannot take (U+0000 where it reads a C string)
    Silent,           // no answer came in time (from the phone, or the device helper), and the request was ended
    HelperEnded,      // the device helper ended while it was on the request
    Other,            // any other usbmux, lockdown or library failure
};

class BackendError : public std::runtime_error {
public:
    BackendError(FailureKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    FailureKind kind() const noexcept { return kind_; }

private:
    FailureKind kind_;
};

// How long a request may wait on the phone before it is taken for stuck (a
// phone that stopped answering, a helper stopped or hung in its library):
// it then fails Silent, and its connection is not asked again. Each is
// several times what a slow phone takes. The helper's requests are held to
// them whole; the Windows plug-in, which sees the phone's every byte, holds
// a request only to its silence: no answer, and no progress, for this long.
struct Limits {
    // A value, a close, the device list, the model names, a property list.
    std::chrono::milliseconds quick{30000};
    // An app list, a batch of pictures.
    std::chrono::milliseconds list{60000};
    // Opening with the trust question: its own wait, and this beyond it.
    std::chrono::milliseconds beyond_pairing{30000};
    // An uninstall, which the phone may take its time over.
    std::chrono::milliseconds uninstall{300000};
    // An install: the upload sends no progress, so until the first report
    // it has this, and the package's size at the slowest rate a cable gives;
    // after that, this long from each report.
    std::chrono::milliseconds before_upload{60000};
    std::uint64_t slowest_upload_bytes_per_second = 2u << 20;
    std::chrono::milliseconds between_reports{300000};
};

struct UsbmuxDevice {
    std::string serial;
    std::string connection_type;  // "USB" for a cable, "Network" otherwise
};

// An open lockdown connection. What the phone says of itself is read
// through it by the program (device/lockdown_opening.h), the same for every
// library: a library only connects, pairing when asked to.
class Lockdown {
public:
    virtual ~Lockdown() = default;
    // Neither: the default domain; domain only: that domain; both: one value.
    virtual Value get_value(const std::optional<std::string>& domain, const std::optional<std::string>& key) = 0;
    virtual void close() = 0;
};

struct BrowseOptions {
    std::string application_type;  // "User" or "Any"
    bool calculate_sizes = false;
    bool show_placeholders = false;
    std::optional<std::vector<std::string>> return_attributes;
    // When set, at most this many entries plus one are kept: enough to tell
    // a list past the limit, without holding what comes after.
    std::size_t max_records = 0;
};

// The first argument of the library's progress report: a number or numeric text.
using ProgressHandler = std::function<void(const Value& percent)>;

class InstallationProxy {
public:
    virtual ~InstallationProxy() = default;
    // Uploads the package (its path in UTF-8) and installs it; reports come
    // during the install phase only, on the calling thread.
    virtual void install(const std::string& package_path, const ProgressHandler& progress) = 0;
    // Bundle identifier -> attributes, as a dictionary.
    virtual Value browse(const BrowseOptions& options) = 0;
    virtual void uninstall(const std::string& bundle_id) = 0;
    virtual void close() = 0;
};

// The pictures a phone gave, and how far it went: the first `answered` of
// the apps asked, in order, were answered (with a picture or with none);
// fewer than all means it stopped answering at the next one, and those
// after that were not asked.
struct IconAnswers {
    std::map<std::string, std::string> icons;
    std::size_t answered = 0;
};

class DeviceBackend {
public:
    virtual ~DeviceBackend() = default;
    virtual std::vector<UsbmuxDevice> list_devices() = 0;
    // With a pairing time-out, pairing starts when the phone is not paired
    // (the trust question); without one, nothing is paired.
    virtual std::unique_ptr<Lockdown> open_lockdown(const std::string& serial, const std::string& connection_type,
                                                    std::optional<double> pair_timeout_seconds) = 0;
    // Must neither wait on the phone nor fail: the service connects lazily.
    virtual std::unique_ptr<InstallationProxy> installation_proxy(Lockdown& lockdown) = 0;
    // The home screen's pictures of apps (the springboard service), PNG
    // bytes by bundle ID. An app without one, or whose answer would be past
    // `max_bytes`, is left out; such an answer is never read.
    virtual IconAnswers app_icons(Lockdown& lockdown, const std::vector<std::string>& bundle_ids, std::size_t max_bytes) {
        (void)lockdown, (void)max_bytes;
        return {{}, bundle_ids.size()};
    }
    // Product type -> marketing name.
    virtual std::vector<std::pair<std::string, std::string>> product_names() const = 0;
    // Parses XML or binary property-list bytes; nullopt when they are neither.
    virtual std::optional<Value> parse_property_list(const std::string& bytes) const = 0;
    // Holds the requests from now on to `limits` (a library made with its own may ignore this).
    virtual void set_limits(const Limits& limits) { (void)limits; }
};

// The symbol the plug-in exports; it returns a new backend owned by the caller.
inline constexpr const char* CREATE_BACKEND_SYMBOL = "tarvisk_create_device_backend";
using CreateBackendFn = DeviceBackend* (*)();

}  // namespace device_backend
