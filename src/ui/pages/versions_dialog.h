#pragma once
// "Выбрать версию…": an app's versions newest first, each with its display
// version and release date as they arrive (more as the list is scrolled),
// the one on the phone marked; the chosen one is downloaded and installed
// by the library, which asks before an older one goes over a newer one.
// A version whose package was read is marked "подходит" or "нужна iOS N"
// for the chosen iPhone, and the newest that fits is chosen at first.

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <functional>
#include <optional>

#include "features/app_versions.h"
#include "features/library.h"
#include "features/work_jobs.h"
#include "ui/ui_fonts.h"

namespace app {

class VersionsDialog final : public QDialog {
public:
    // `open_apple_id` is the way to sign in, offered while no one is.
    VersionsDialog(QWidget* parent, workflow::AppVersions& versions, workflow::Library& library, workflow::Jobs& jobs,
                   const ui_fonts::Fonts& fonts, store::FoundApp app, std::function<void()> open_apple_id);

private:
    void show_rows(const std::vector<workflow::VersionRow>& rows);
    void ask_for_more_if_near_the_end();
    void take();

    workflow::AppVersions& versions_;
    workflow::Library& library_;
    store::FoundApp app_;
    QLabel* message_ = nullptr;
    QTreeWidget* rows_ = nullptr;
    QPushButton* install_ = nullptr;
    std::vector<workflow::VersionRow> shown_;
    // The chosen iPhone's iOS, for "подходит" and "нужна iOS N"; empty when not known.
    QString phone_ios_;
    std::optional<QString> fit_mark(const workflow::VersionRow& row) const;
    // The row of the newest version known to fit, else the first (the newest).
    int newest_fitting(const std::vector<workflow::VersionRow>& rows) const;
};

}  // namespace app
