#include "ui/app_drop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QUrl>

namespace app_drop {

std::optional<QString> dropped_package(const QMimeData* data) {
    if (!data || !data->hasUrls()) return std::nullopt;
    const auto urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
    const QString path = urls.front().toLocalFile();
    const QFileInfo info(path);
    if (!path.endsWith(".ipa", Qt::CaseInsensitive) || !info.isFile()) return std::nullopt;
    return path;
}

bool PackageDropFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (dropped_package(drag->mimeData())) drag->acceptProposedAction();
            else drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const auto package = dropped_package(drop->mimeData());
            if (!package) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            on_package_(*package);
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}

}  // namespace app_drop
