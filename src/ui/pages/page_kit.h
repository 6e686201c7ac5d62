#pragma once
// What every page takes from the shell: the working layer whose values it
// binds to and whose guard its slots run under, the shared fonts, and the
// platform its texts follow.

#include "install.h"
#include "platform.h"
#include "ui_fonts.h"

#include <functional>

class QAbstractButton;
class QLabel;

namespace workflow {
class Controller;
}

namespace app {

// The window's pages, in the navigation's order.
enum class Page { Install, Library, AppleId };
// The page's name in object names: "page_install", "nav_cloud", "nav_apple".
const char* page_key(Page page);

struct PageKit {
    workflow::Controller& work;
    const ui_fonts::Fonts& fonts;
    platform::Platform platform;
    // The App Store actions exist in this build (the tool is there and passed its check).
    bool store_available;
};

// A click runs `action` under the working layer's guard.
void on_click(workflow::Controller& work, QAbstractButton* button, std::function<void()> action);
// Shows the install's progress in `label` while an install started from `origin` runs.
void follow_install_progress(workflow::Controller& work, QLabel* label, workflow::InstallOrigin origin);

}  // namespace app
