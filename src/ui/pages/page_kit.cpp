// What the pages share in binding their widgets to the working layer.
#include "page_kit.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>

#include "workflow.h"

namespace app {

void on_click(workflow::Controller& work, QAbstractButton* button, std::function<void()> action) {
    QObject::connect(button, &QAbstractButton::clicked, button, work._guarded(std::move(action)));
}

void follow_install_progress(workflow::Controller& work, QLabel* label, workflow::InstallOrigin origin) {
    auto& installs = work.installs();
    installs.progress_var.subscribe([&installs, label = QPointer<QLabel>(label), origin](const QString& text) {
        if (!label) return;
        const bool shown = !text.isEmpty() && installs.origin() == origin;
        label->setText(shown ? text : QString());
        label->setVisible(shown);
    });
}

}  // namespace app
