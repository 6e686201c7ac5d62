#pragma once
// Device services as the rest of the program sees them.

#include <QString>

#include <optional>

namespace device {

// One iPhone found on usbmux; the name is known only when it could be read
// without pairing.
struct DeviceInfo {
    QString udid;
    std::optional<QString> name;
    bool operator==(const DeviceInfo&) const = default;
};

// An application row: name, bundle identifier, version.
struct AppRow {
    QString name;
    QString bundle_id;
    QString version;
    bool operator==(const AppRow&) const = default;
};

}  // namespace device
