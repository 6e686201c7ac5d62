#pragma once
// What every page takes from the shell: the jobs whose guard its slots run
// under, the activity it follows, the dialogs, the shared fonts, and the
// platform its texts follow. Each page takes the features it shows apart.

#include <QObject>
#include <QPointer>

#include <functional>

#include "features/apple_id.h"
#include "features/install.h"
#include "core/observable.h"
#include "core/platform.h"
#include "ui/ui_fonts.h"

class QAbstractButton;
class QLabel;

namespace workflow {
class Jobs;
class Activity;
class AppIcons;
}
namespace dialogs {
class Dialogs;
}

class QLabel;
class QTreeView;
class QWidget;

namespace app {

// The window's pages, in the navigation's order.
enum class Page { Install, Library, AppleId };
// The page's name in object names: "page_install", "nav_cloud", "nav_apple".
const char* page_key(Page page);

struct PageKit {
    workflow::Jobs& jobs;
    workflow::Activity& activity;
    dialogs::Dialogs& dialogs;
    const ui_fonts::Fonts& fonts;
    platform::Platform platform;
    // The App Store actions exist in this build (the tool is there and passed its check).
    bool store_available;
    // The App Store component could be set up, whether or not its tool is there.
    bool store_present;
};

// How a sign-in badge looks: its words (the badge's own text, else the
// state's) and its colours.
struct BadgeLook {
    QString text;
    const char* background;
    const char* color;
};
BadgeLook badge_look(const workflow::LoginBadge& badge);
QString badge_style(const BadgeLook& look, int radius_px, int padding_px);

// Shows the apps' pictures in `tree`'s rows as the phone gives them,
// decoded off the window thread; until then, and without one, a placeholder.
void follow_icons(workflow::Jobs& jobs, workflow::AppIcons& icons, QTreeView* tree);

// A click runs `action` under the working layer's guard.
void on_click(workflow::Jobs& jobs, QAbstractButton* button, std::function<void()> action);
// An app table with a note centred over it (what to do, or why it is
// empty); the page shows the note while the table has no rows.
struct NotedTable {
    QWidget* area;  // what the page puts in its column
    QTreeView* table;
    QLabel* note;
};
NotedTable make_noted_table(QWidget* parent, const QString& table_name, const QString& accessible_name,
                            const QString& note_name, const QString& note_text = {});

// Shows the install's progress in `label` while an install started from `origin` runs.
void follow_install_progress(workflow::Install& installs, QLabel* label, workflow::InstallOrigin origin);

}  // namespace app
