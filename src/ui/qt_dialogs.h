#pragma once
// Qt's own dialogs behind the Dialogs interface, and the look they share.

#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/platform.h"
#include "features/dialogs.h"

class QDialog;

namespace dialogs {

// The look of our dialogs, from the window's palette; their buttons in the
// platform's order (the affirmative one first on Windows and Linux, last on
// macOS), whatever the desktop's style would choose.
QString style_sheet(platform::Platform p = platform::host());
// The affirmative button comes first on this platform.
bool affirmative_first(platform::Platform p = platform::host());
// The window's own picture for a message box: a disc in the message's colour
// with its sign, instead of the desktop style's stock icons.
QPixmap message_icon(QMessageBox::Icon icon);
// What a field of a dialog measures, as tall as the window's fields.
inline constexpr int DIALOG_FIELD_HEIGHT = 40;

// A message box that shows `text` as plain text, whatever it holds.
std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons);

// Qt's own dialogs; the App ID question is ours because App Store numbers
// exceed QInputDialog::getInt's 32 bits and a link is as good as a number.
class QtDialogs final : public Dialogs {
public:
    void show_message(QWidget* parent, MessageKind kind, const QString& title, const QString& text) override;
    void show_message_with_details(QWidget* parent, MessageKind kind, const QString& title, const QString& text,
                                   const QString& details) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<int> ask_choice(QWidget* parent, const QString& title, const QString& text, const QStringList& answers,
                                  const QString& details = {}) override;
    bool show_message_offering(QWidget* parent, MessageKind kind, const QString& title, const QString& text,
                               const QString& action, const QString& details = {}) override;
    std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                    bool masked) override;
    std::optional<QString> ask_code(QWidget* parent, const QString& title, const QString& prompt) override;
    std::optional<std::int64_t> ask_app_id(QWidget* parent, const QString& title, const QString& prompt) override;
    std::optional<QString> open_file(QWidget* parent, const QString& title, const QStringList& filters) override;
    QStringList open_files(QWidget* parent, const QString& title, const QStringList& filters) override;
    std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& suggested_path,
                                     const QStringList& filters) override;
    std::optional<QString> choose_folder(QWidget* parent, const QString& title, const QString& start_folder) override;
    void dismiss_all(std::function<void()> then) override;

    // Where a question asked for MAIN_WINDOW appears; none before the window exists.
    void set_main_window(QWidget* window) { main_window_ = window; }

    // Modal loops of ours running now (nested dialogs count each).
    int open_count() const { return static_cast<int>(open_.size()); }
    // Where the next file dialog opens: the last folder used, else Downloads, else home.
    QString start_folder() const;

private:
    // Runs `dialog` modally, tracked so the way out can dismiss it; a
    // dismissed dialog answers Rejected.
    int run(QDialog& dialog);
    enum class FileChoice { OpenOne, OpenSeveral, Save, Folder };
    // The chosen files, none when the user cancels.
    QStringList run_file_dialog(QWidget* parent, const QString& title, const QString& start,
                                const QStringList& filters, FileChoice choice);

    QWidget* over(QWidget* parent) const { return parent ? parent : main_window_.data(); }

    QPointer<QWidget> main_window_;
    std::vector<QPointer<QDialog>> open_;
    std::vector<std::function<void()>> when_none_open_;
    bool dismissed_ = false;
    QString last_folder_;
};

}  // namespace dialogs
