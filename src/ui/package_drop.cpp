#include "ui/package_drop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QUrl>

namespace package_drop {

QStringList dropped_packages(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    const auto urls = data->urls();
    if (urls.isEmpty() || urls.size() > MAX_DROPPED_PACKAGES) return {};
    QStringList paths;
    for (const auto& url : urls) {
        if (!url.isLocalFile()) return {};
        const QString path = url.toLocalFile();
        if (!path.endsWith(".ipa", Qt::CaseInsensitive) || !QFileInfo(path).isFile()) return {};
        if (!paths.contains(path)) paths << path;
    }
    return paths;
}

bool PackageDropFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
            dragging_packages_ = !dropped_packages(static_cast<QDragEnterEvent*>(event)->mimeData()).isEmpty();
            [[fallthrough]];
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (dragging_packages_) drag->acceptProposedAction();
            else drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const auto packages = dropped_packages(drop->mimeData());
            if (packages.isEmpty()) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            on_packages_(packages);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}

}  // namespace package_drop
