#pragma once
// Dropping packages from the file manager onto the install page: one is the
// same as choosing it with the file dialog; several go to the restore queue.
// Only local files ending in ".ipa" are taken (the same file once); any other
// drop is refused while it is still being dragged.

#include <QMimeData>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace app_drop {

// The most files one drop is taken with.
inline constexpr int MAX_DROPPED_PACKAGES = 1000;

// The packages a drag carries: local .ipa files only, each once, in order;
// none when anything else is among them.
QStringList dropped_packages(const QMimeData* data);

// Makes `target` accept such drops and hands each to `on_package`.
class PackageDropFilter : public QObject {
public:
    PackageDropFilter(QObject* parent, std::function<void(const QString&)> on_package,
                      std::function<void(const QStringList&)> on_packages)
        : QObject(parent), on_package_(std::move(on_package)), on_packages_(std::move(on_packages)) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QString&)> on_package_;
    std::function<void(const QStringList&)> on_packages_;
};

}  // namespace app_drop
