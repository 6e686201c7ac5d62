#pragma once
// Every message box, question and file dialog of the program goes through
// this interface, so tests can script the answers and see what was shown.

#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/errors.h"

// The window a question belongs to; controllers pass MAIN_WINDOW and the
// window layer puts it over the main window.
class QWidget;

namespace dialogs {

inline constexpr QWidget* MAIN_WINDOW = nullptr;

enum class MessageKind { Information, Warning, Error };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void show_message(QWidget* parent, MessageKind kind, const QString& title, const QString& text) = 0;
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // A message with one more thing to do besides OK; true when the user
    // chose it. `details` wait behind the box's "more" part, as below.
    virtual bool show_message_offering(QWidget* parent, MessageKind kind, const QString& title, const QString& text,
                                       const QString& action, const QString& details = {}) {
        (void)action;
        show_message_with_details(parent, kind, title, text, details);
        return false;
    }
    // A question with several answers and "Отмена": the index of the answer
    // chosen, nullopt for "Отмена" or a box closed without one.
    virtual std::optional<int> ask_choice(QWidget* parent, const QString& title, const QString& text,
                                          const QStringList& answers, const QString& details = {}) {
        if (answers.isEmpty()) return std::nullopt;
        return show_message_offering(parent, MessageKind::Warning, title, text, answers.front(), details)
                   ? std::optional<int>(0)
                   : std::nullopt;
    }
    // A message whose sentence is the user's and whose `details` (the words
    // of a tool, a phone or a server) wait behind a "more" part of the box.
    virtual void show_message_with_details(QWidget* parent, MessageKind kind, const QString& title,
                                           const QString& text, const QString& details) {
        (void)details;
        show_message(parent, kind, title, text);
    }
    // nullopt when the user cancels.
    virtual std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                            bool masked = false) = 0;
    // A one-time code of six digits; nullopt when the user cancels.
    virtual std::optional<QString> ask_code(QWidget* parent, const QString& title, const QString& prompt) {
        return ask_text(parent, title, prompt, false);
    }
    // An App Store number, typed or inside a pasted App Store link.
    virtual std::optional<std::int64_t> ask_app_id(QWidget* parent, const QString& title, const QString& prompt) = 0;
    // Filters in Qt's form, e.g. "IPA-файлы (*.ipa)".
    virtual std::optional<QString> open_file(QWidget* parent, const QString& title, const QStringList& filters) = 0;
    // One file or more; none when the user cancels.
    virtual QStringList open_files(QWidget* parent, const QString& title, const QStringList& filters) {
        const auto one = open_file(parent, title, filters);
        return one ? QStringList{*one} : QStringList{};
    }
    virtual std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& suggested_path,
                                             const QStringList& filters) = 0;
    // A folder to put several files in, opened at `start_folder`; nullopt when the user cancels.
    virtual std::optional<QString> choose_folder(QWidget* parent, const QString& title, const QString& start_folder) = 0;

    // The way out: every open question is dismissed as cancelled and no new
    // one is shown; `then` runs once no modal loop of ours is left running.
    virtual void dismiss_all(std::function<void()> then) { then(); }

    void info(QWidget* parent, const QString& title, const QString& text) {
        show_message(parent, MessageKind::Information, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) {
        show_message(parent, MessageKind::Warning, title, text);
    }
    void error(QWidget* parent, const QString& title, const QString& text) {
        show_message(parent, MessageKind::Error, title, text);
    }
    // The failure's sentence, its details behind "more" where it has any.
    void error(QWidget* parent, const QString& title, const std::exception_ptr& failure) {
        const QString details = QString::fromStdString(errors::details_of(failure));
        const QString text = QString::fromStdString(errors::message_of(failure));
        if (details.isEmpty()) show_message(parent, MessageKind::Error, title, text);
        else show_message_with_details(parent, MessageKind::Error, title, text, details);
    }
};

// Passes every question to `inner` and tells `on_error` after each error
// shown, so the window can show that the last operation failed.
class ErrorWatchingDialogs final : public Dialogs {
public:
    ErrorWatchingDialogs(std::shared_ptr<Dialogs> inner, std::function<void()> on_error)
        : inner_(std::move(inner)), on_error_(std::move(on_error)) {}
    void show_message(QWidget* parent, MessageKind kind, const QString& title, const QString& text) override {
        if (kind == MessageKind::Error && on_error_) on_error_();
        inner_->show_message(parent, kind, title, text);
    }
    void show_message_with_details(QWidget* parent, MessageKind kind, const QString& title, const QString& text,
                                   const QString& details) override {
        if (kind == MessageKind::Error && on_error_) on_error_();
        inner_->show_message_with_details(parent, kind, title, text, details);
    }
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override {
        return inner_->ask_yes_no(parent, title, text);
    }
    bool show_message_offering(QWidget* parent, MessageKind kind, const QString& title, const QString& text,
                               const QString& action, const QString& details = {}) override {
        if (kind == MessageKind::Error && on_error_) on_error_();
        return inner_->show_message_offering(parent, kind, title, text, action, details);
    }
    std::optional<int> ask_choice(QWidget* parent, const QString& title, const QString& text,
                                  const QStringList& answers, const QString& details = {}) override {
        return inner_->ask_choice(parent, title, text, answers, details);
    }
    std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                    bool masked = false) override {
        return inner_->ask_text(parent, title, prompt, masked);
    }
    std::optional<QString> ask_code(QWidget* parent, const QString& title, const QString& prompt) override {
        return inner_->ask_code(parent, title, prompt);
    }
    std::optional<std::int64_t> ask_app_id(QWidget* parent, const QString& title, const QString& prompt) override {
        return inner_->ask_app_id(parent, title, prompt);
    }
    std::optional<QString> open_file(QWidget* parent, const QString& title, const QStringList& filters) override {
        return inner_->open_file(parent, title, filters);
    }
    QStringList open_files(QWidget* parent, const QString& title, const QStringList& filters) override {
        return inner_->open_files(parent, title, filters);
    }
    std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& suggested_path,
                                     const QStringList& filters) override {
        return inner_->save_file(parent, title, suggested_path, filters);
    }
    std::optional<QString> choose_folder(QWidget* parent, const QString& title, const QString& start_folder) override {
        return inner_->choose_folder(parent, title, start_folder);
    }
    void dismiss_all(std::function<void()> then) override { inner_->dismiss_all(std::move(then)); }

private:
    std::shared_ptr<Dialogs> inner_;
    std::function<void()> on_error_;
};

// Parses a whole number typed by a user: digits only (spaces around are
// fine), within [minimum, maximum]; nullopt otherwise.
std::optional<std::int64_t> parse_integer(const QString& text, std::int64_t minimum, std::int64_t maximum);
// An App Store number from what a user typed or pasted: the number itself or an App Store link.
std::optional<std::int64_t> parse_app_id(const QString& text);

}  // namespace dialogs
