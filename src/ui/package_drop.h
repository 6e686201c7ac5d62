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

namespace package_drop {

// The most files one drop is taken with.
inline constexpr int MAX_DROPPED_PACKAGES = 1000;

// The packages a drag carries: local .ipa files only, each once, in order;
// none when anything else is among them.
QStringList dropped_packages(const QMimeData* data);

// Makes `target` accept such drops and hands the packages of each to `on_packages`.
class PackageDropFilter : public QObject {
public:
    PackageDropFilter(QObject* parent, std::function<void(const QStringList&)> on_packages)
        : QObject(parent), on_packages_(std::move(on_packages)) {}
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QStringList&)> on_packages_;
    // Whether the drag under way carries packages: looked at once as it
    // enters, not at each move (a drag of hundreds of files would look at
    // every file many times a second).
    bool dragging_packages_ = false;
};

}  // namespace package_drop
