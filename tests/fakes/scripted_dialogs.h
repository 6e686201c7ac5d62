#pragma once
// Dialogs for tests: answers come from queues the test fills, and every
// dialog shown is recorded in order.

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "features/dialogs.h"

namespace fakes {

struct ShownDialog {
    QString kind;  // "info", "warning", "error", "yes_no", "choice", "text", "integer", "open", "save"
    QString title;
    QString text;
    QStringList filters;  // for a message offering an action: that action; for a choice, its answers
    QString details;      // what waits behind the box's "more" part
};

class ScriptedDialogs final : public dialogs::Dialogs {
public:
    std::vector<ShownDialog> shown;
    std::deque<bool> yes_no_answers;
    std::deque<bool> offer_answers;  // whether the offered action is chosen
    std::deque<std::optional<int>> choice_answers;  // which answer of a choice; nullopt: "Отмена"
    std::deque<std::optional<QString>> text_answers;
    std::deque<std::optional<std::int64_t>> integer_answers;
    std::deque<std::optional<QString>> file_answers;
    std::deque<QStringList> files_answers;  // for a choice of several; when empty, one of file_answers
    std::deque<std::optional<QString>> folder_answers;
    // Runs while a message box or a question is up, to see the window under it.
    std::function<void(const ShownDialog&)> on_show;

    void show_message(QWidget*, dialogs::MessageKind kind, const QString& title, const QString& text) override {
        static const char* names[] = {"info", "warning", "error"};
        shown.push_back({names[static_cast<int>(kind)], title, text, {}, {}});
        if (on_show) on_show(shown.back());
    }
    void show_message_with_details(QWidget*, dialogs::MessageKind kind, const QString& title, const QString& text,
                                   const QString& details) override {
        static const char* names[] = {"info", "warning", "error"};
        shown.push_back({names[static_cast<int>(kind)], title, text, {}, details});
        if (on_show) on_show(shown.back());
    }
    bool show_message_offering(QWidget*, dialogs::MessageKind kind, const QString& title, const QString& text,
                               const QString& action, const QString& details = {}) override {
        static const char* names[] = {"info", "warning", "error"};
        shown.push_back({names[static_cast<int>(kind)], title, text, {action}, details});
        return take(offer_answers, false);
    }
    std::optional<int> ask_choice(QWidget*, const QString& title, const QString& text, const QStringList& answers,
                                  const QString& details = {}) override {
        shown.push_back({"choice", title, text, answers, details});
        if (on_show) on_show(shown.back());
        return take(choice_answers, std::optional<int>());
    }
    bool ask_yes_no(QWidget*, const QString& title, const QString& text) override {
        shown.push_back({"yes_no", title, text, {}, {}});
        if (on_show) on_show(shown.back());
        return take(yes_no_answers, false);
    }
    std::optional<QString> ask_text(QWidget*, const QString& title, const QString& prompt, bool) override {
        shown.push_back({"text", title, prompt, {}, {}});
        return take(text_answers, std::optional<QString>());
    }
    std::optional<std::int64_t> ask_app_id(QWidget*, const QString& title, const QString& prompt) override {
        shown.push_back({"integer", title, prompt, {}, {}});
        if (on_show) on_show(shown.back());
        return take(integer_answers, std::optional<std::int64_t>());
    }
    std::optional<QString> open_file(QWidget*, const QString& title, const QStringList& filters) override {
        shown.push_back({"open", title, {}, filters, {}});
        return take(file_answers, std::optional<QString>());
    }
    QStringList open_files(QWidget* parent, const QString& title, const QStringList& filters) override {
        if (files_answers.empty()) return dialogs::Dialogs::open_files(parent, title, filters);
        shown.push_back({"open", title, {}, filters, {}});
        return take(files_answers, QStringList());
    }
    std::optional<QString> save_file(QWidget*, const QString& title, const QString& suggested,
                                     const QStringList& filters) override {
        shown.push_back({"save", title, suggested, filters, {}});
        return take(file_answers, std::optional<QString>());
    }
    std::optional<QString> choose_folder(QWidget*, const QString& title, const QString& start) override {
        shown.push_back({"folder", title, start, {}, {}});
        return take(folder_answers, std::optional<QString>());
    }

private:
    template <class T>
    static T take(std::deque<T>& queue, const T& fallback) {
        if (queue.empty()) return fallback;
        const T value = queue.front();
        queue.pop_front();
        return value;
    }
};

}  // namespace fakes
