#pragma once
// The controller's visual layer: the main window and its pages, on top of
// the working layer; and the program's entry, app::main.

#include <QMainWindow>
#include <QString>

#include <memory>

#include "app_legacy.h"
#include "platform.h"

namespace app {

// Palette: every colour that matters is set from these.
inline constexpr const char* BG = "#F3F7F4";
inline constexpr const char* SIDEBAR = "#FFFFFF";
inline constexpr const char* CARD = "#FFFFFF";
inline constexpr const char* CARD_ALT = "#F0F6F2";
inline constexpr const char* FIELD = "#F4F8F5";
inline constexpr const char* FIELD_HOVER = "#E3EFE7";
inline constexpr const char* LINE = "#D8E4DC";
inline constexpr const char* ACCENT = "#1B9E48";
inline constexpr const char* ACCENT_HOVER = "#15833B";
inline constexpr const char* ACCENT_DARK = "#E7F5EB";
inline constexpr const char* TEXT = "#14231B";
inline constexpr const char* TEXT2 = "#4B5A51";
inline constexpr const char* TEXT3 = "#6C7A72";
inline constexpr const char* SUCCESS = "#1B9E48";
inline constexpr const char* WARNING = "#A9711A";
inline constexpr const char* DELETE = "#C63C3C";
inline constexpr const char* DELETE_HOVER = "#A82F2F";
inline constexpr const char* ON_ACCENT = "#FFFFFF";
inline constexpr const char* HOVER_SOFT = "#DCEBE1";
inline constexpr const char* ACCENT_BORDER = "#B7DFC3";
inline constexpr const char* ACCENT_TEXT = "#14663A";
inline constexpr const char* ACCENT_SOFT_HOVER = "#D3EBDA";
inline constexpr const char* WARNING_BG = "#FBF1DE";
inline constexpr const char* DOT_BUSY = "#8FD3A4";
inline constexpr const char* DOT_IDLE = "#B9E4C6";
inline constexpr const char* LOGO_PULSE = "#2ECC63";

inline constexpr int WINDOW_WIDTH = 1260;
inline constexpr int WINDOW_HEIGHT = 820;
inline constexpr int WINDOW_MIN_WIDTH = 1100;
inline constexpr int WINDOW_MIN_HEIGHT = 700;
inline constexpr int WINDOW_ICON_SIZE_PX = 256;

QString window_title();

// Sets the scaled brand icon on the window and every later window, then the
// .ico file where the system uses it; each step ignores its own failure.
void _apply_window_icon(QMainWindow* window, platform::Platform p = platform::host());

class App : public app_legacy::App {
public:
    App(QMainWindow* window, std::shared_ptr<dialogs::Dialogs> dialogs);
    ~App() override;

    void _on_close() override;

    QMainWindow* window() const { return static_cast<QMainWindow*>(root.data()); }

private:
    std::unique_ptr<QObject> close_filter_;
};

// Loads the device plug-in; on failure shows the start-up error box and
// returns false (the program then ends with status 1).
bool _load_device_module(const QString& module_path, dialogs::Dialogs& dialogs);

// The program's entry: returns the exit status once the window is gone.
int main(int argc, char** argv);

// Ends the process at once with `status`: running jobs are abandoned, not
// waited for, and nothing they hold is torn down under them.
[[noreturn]] void exit_process(int status);

}  // namespace app
