#pragma once
// The two-factor code's own window: six boxes, one digit each, the digits
// shown (the code is used once; the password field stays masked), a whole
// code pasted into any box spread over the boxes, and OK (or Enter) only
// once all six are in.

#include <QDialog>
#include <QString>

#include <array>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dialogs {

inline constexpr int CODE_DIGITS = 6;

class CodeDialog final : public QDialog {
public:
    CodeDialog(QWidget* parent, const QString& title, const QString& prompt);
    // The six digits, or an empty text while some are missing.
    QString code() const;
    // Puts `text`'s digits into the boxes from `first` on (typing and pasting both come here).
    void take_digits(int first, const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync_ok();
    std::array<QLineEdit*, CODE_DIGITS> boxes_{};
    QPushButton* ok_ = nullptr;
};

}  // namespace dialogs
