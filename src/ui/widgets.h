#pragma once
// Small builders shared by the window's pages: every label and button
// takes its font and colours here.

#include <initializer_list>
#include <QBoxLayout>
#include <QComboBox>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPalette>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/observable.h"

namespace app {

inline constexpr int MIN_WRAP_WIDTH_PX = 120;

// A label that remembers its height at the last few widths it was given.
// Layouts ask a wrapping label the same question several times in one pass
// (its height, then its least height, level after level), and QLabel lays out
// and shapes its whole text each time; on the first frame that was most of
// the text work. Whatever the answer depends on is part of the question.
// A label on one line (plain text, no wrap, not selectable, no mnemonic)
// measures the same at every width: QLabel shaped its text three times for
// its two size hints; here once, the way QLabel measures it.
class TextLabel : public QLabel {
public:
    using QLabel::QLabel;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    struct Question {
        int width = -1;
        QString text;
        QFont font;
        QMargins margins;
        QSize minimum;
        int frame = 0, margin = 0, indent = 0, alignment = 0, format = 0;
        bool wrap = false, picture = false;
        bool operator==(const Question&) const = default;
    };
    struct Answer {
        Question question;
        int height = 0;
    };
    Question question_at(int width) const;
    std::optional<QSize> one_line_size() const;
    static constexpr std::size_t REMEMBERED = 4;
    mutable std::array<std::optional<Answer>, REMEMBERED> answers_{};
    mutable std::size_t next_ = 0;
    mutable std::optional<std::pair<Question, QSize>> line_;
};

QLabel* make_label(QWidget* parent, const QString& text, const char* color, const QFont& font,
                   const QString& object_name = {});
// Both ways: what the user types goes to `typed` (the value's owner), and
// every write of the value writes the field.
void bind_field(const observable::Readable<QString>& value, QLineEdit* field, std::function<void(const QString&)> typed);
// A label that shows a value and follows every write.
void bind_label(const observable::Readable<QString>& value, QLabel* label);
// A field's text and its hint in the field's own palette: left to Qt, the
// hint is the text colour at half strength, too faint to read (Qt 6.4's
// style sheets have no property for the hint alone).
void set_field_texts(QLineEdit* field, const QString& text, const QString& hint);
// A glyph (an emoji, say) drawn as a one-colour picture of `size_px`: a
// colour emoji keeps its shape and takes the window's text colour, so the
// icon reads as well as text does.
QIcon glyph_icon(const QString& glyph, const QFont& font, const QColor& colour, int size_px);
// Word wrap, never narrower than a readable column.
void wrap_label(QLabel* label);
// Wraps `label` and keeps its height what its text needs at its width,
// under any font (wrap_label does it too, with a minimum width).
void keep_wrapped_height(QLabel* label);
// A white card with a title (and a smaller line under it) added to the
// parent's box layout; returns the body where its content goes. An
// expanding card takes the column's free height.
QWidget* make_card(QWidget* parent, const QFont& title_font, const QString& title, const QString& subtitle = {},
                   bool expand = false);

// Shows `text` on one line, cut with "…" to the label's width (the whole
// text in the tooltip), and cuts it again whenever the label is resized.
// `shorter`, when given, is shown instead of cutting `text` (the least useful part left out).
void set_elided_text(QLabel* label, const QString& text, const QString& shorter = {});
// The field shows the longest of its hints that fits, the last one if none does.
void fit_placeholder(QLineEdit* field, const QStringList& longest_first);

// A read-only drop-down that cuts its current text with "…" to the room it
// has, rather than mid-character.
class ElidingComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Adds a gap of `gap` pixels after `widget` in `layout` that is there only
// while the widget is shown, so a hidden card leaves no hole.
void add_gap_following(QBoxLayout* layout, QWidget* widget, int gap);

// Fixes the width, or with 0 lets the layout decide it again.
void set_width_fixed(QWidget* widget, int width);
// One place in a column for lines that come and go (a download's progress,
// then its install's): it keeps the height of the tallest of them from the
// start, shown or not, so nothing below or above it moves when one appears.
QWidget* reserved_slot(QWidget* parent, const char* object_name, std::initializer_list<QWidget*> lines);

// The width make_button fixed, kept on the button as this property.
inline constexpr const char* FIXED_WIDTH_PROPERTY = "fixed_width";

// `kind` picks the style: primary, secondary, danger, support, banner, nav.
QPushButton* make_button(QWidget* parent, const QString& text, const char* kind, const QFont& font, int width,
                         int height, const QString& object_name = {});

}  // namespace app
