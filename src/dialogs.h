#pragma once
// Every message box, question and file dialog of the program goes through
// this interface, so tests can script the answers and see what was shown.

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

class QWidget;

namespace dialogs {

enum class MessageKind { Information, Warning, Error };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void show_message(QWidget* parent, MessageKind kind, const QString& title, const QString& text) = 0;
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // nullopt when the user cancels.
    virtual std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                            bool masked = false) = 0;
    virtual std::optional<std::int64_t> ask_integer(QWidget* parent, const QString& title, const QString& prompt,
                                                    std::int64_t minimum, std::int64_t maximum) = 0;
    // Filters in Qt's form, e.g. "IPA-файлы (*.ipa)".
    virtual std::optional<QString> open_file(QWidget* parent, const QString& title, const QStringList& filters) = 0;
    virtual std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& suggested_path,
                                             const QStringList& filters) = 0;

    void info(QWidget* parent, const QString& title, const QString& text) {
        show_message(parent, MessageKind::Information, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) {
        show_message(parent, MessageKind::Warning, title, text);
    }
    void error(QWidget* parent, const QString& title, const QString& text) {
        show_message(parent, MessageKind::Error, title, text);
    }
};

// A message box that shows `text` as plain text, whatever it holds.
std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons);

// Qt's own dialogs; the whole-number question is ours because App Store
// numbers exceed QInputDialog::getInt's 32 bits.
class QtDialogs final : public Dialogs {
public:
    void show_message(QWidget* parent, MessageKind kind, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                    bool masked) override;
    std::optional<std::int64_t> ask_integer(QWidget* parent, const QString& title, const QString& prompt,
                                            std::int64_t minimum, std::int64_t maximum) override;
    std::optional<QString> open_file(QWidget* parent, const QString& title, const QStringList& filters) override;
    std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& suggested_path,
                                     const QStringList& filters) override;
};

// Parses a whole number typed by a user: digits only (spaces around are
// fine), within [minimum, maximum]; nullopt otherwise.
std::optional<std::int64_t> parse_integer(const QString& text, std::int64_t minimum, std::int64_t maximum);

}  // namespace dialogs
