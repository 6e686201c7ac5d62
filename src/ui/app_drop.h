#pragma once
// Dropping a package from the file manager onto the install page: the same
// as choosing it with the file dialog. Only one local file ending in ".ipa"
// is taken; every other drop is refused while it is still being dragged.

#include <QMimeData>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace app_drop {

// The package a drag carries, if it is exactly one local .ipa file.
std::optional<QString> dropped_package(const QMimeData* data);

// Makes `target` accept such drops and hands each to `on_package`.
class PackageDropFilter : public QObject {
public:
    PackageDropFilter(QObject* parent, std::function<void(const QString&)> on_package)
        : QObject(parent), on_package_(std::move(on_package)) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QString&)> on_package_;
};

}  // namespace app_drop
