#pragma once
// "Найти в App Store": a search field whose results appear as the user
// types, and the two roads a cloud row has for the one chosen. The search
// is the finder's; downloading and installing are the library's, shown on
// the library page once the dialog has closed.

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <optional>

#include "features/app_finder.h"
#include "features/apple_id.h"
#include "features/library.h"
#include "features/work_jobs.h"
#include "ui/ui_fonts.h"

namespace app {

class StoreSearchDialog final : public QDialog {
public:
    // The pause after the last keystroke before the term is searched for.
    static constexpr int TYPING_PAUSE_MS = 350;

    // `choose_version` opens the version dialog for a result; `open_apple_id`
    // the window's Apple ID page, the way to sign in.
    StoreSearchDialog(QWidget* parent, workflow::AppFinder& finder, workflow::Library& library, workflow::Jobs& jobs,
                      const ui_fonts::Fonts& fonts, std::function<void(const store::FoundApp&)> choose_version,
                      std::function<void()> open_apple_id);

    // The result the user has chosen, if any.
    std::optional<store::FoundApp> chosen() const;

private:
    void show_results(const std::vector<store::FoundApp>& apps);
    void sync_buttons();
    void take(bool install);

    workflow::AppFinder& finder_;
    workflow::Library& library_;
    QLineEdit* field_ = nullptr;
    QLabel* message_ = nullptr;
    QTreeWidget* results_ = nullptr;
    QPushButton* install_ = nullptr;
    QPushButton* download_ = nullptr;
    QPushButton* versions_ = nullptr;
    std::function<void(const store::FoundApp&)> choose_version_;
    QTimer typing_pause_;
    std::vector<store::FoundApp> shown_;
};

// The window's look for a dialog of its own named `object_name`.
QString dialog_style_sheet(const char* object_name);
// The App Store dialogs' line shown while no Apple ID is signed in: `text`
// (what signing in is for) and "Войти в Apple ID", which closes `dialog` and
// calls `open_apple_id`. Its widgets are named after `name`.
QFrame* sign_in_note(QDialog* dialog, const QString& name, const QString& text, workflow::Jobs& jobs,
                     const ui_fonts::Fonts& fonts, workflow::AppleId& apple_id, std::function<void()> open_apple_id);
// The price as the results show it: "Бесплатно", or the amount.
QString price_text(double price);
// What the chosen iPhone has of an app, as the results show it ("7.44",
// "7.44 · в облаке"; nothing when it has none) and as its tooltip says it
// (nothing too).
QString phone_copy_text(const std::optional<workflow::PhoneCopy>& copy);
QString phone_copy_sentence(const std::optional<workflow::PhoneCopy>& copy);

}  // namespace app
