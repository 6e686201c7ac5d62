// Small builders shared by the window's pages.
#include "ui/widgets.h"

#include <QGridLayout>
#include <QEvent>
#include <QFrame>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPen>
#include <QPointer>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QFontMetrics>

#include <algorithm>

#include "ui/palette.h"
#include "ui/ui_fonts.h"

namespace app {
namespace {

constexpr const char* WRAP_FLOOR_PROPERTY = "wrap_floor";

// A wrapping label asks for the height its text needs at the width it got.
// Qt's layouts pass height-for-width down only part of the way (a vertical
// box inside a horizontal one gets the height of its row, not of its text),
// so with a wide font the last lines were cut; a minimum height every
// layout honours carries the need up instead.
class WrappedHeightKeeper : public QObject {
public:
    using QObject::QObject;
    static void fit(QLabel* label) {
        if (!label->wordWrap()) return;
        // The height the label was given before it wrapped stays its least.
        const int floor = label->property(WRAP_FLOOR_PROPERTY).toInt();
        const int needed = std::max(floor, label->heightForWidth(label->width()));
        if (needed > 0 && needed != label->minimumHeight()) label->setMinimumHeight(needed);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Resize:
            case QEvent::FontChange:
            case QEvent::StyleChange:
            case QEvent::ContentsRectChange:
                if (auto* label = qobject_cast<QLabel*>(watched)) fit(label);
                break;
            default: break;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace


TextLabel::Question TextLabel::question_at(int width) const {
    return {width,
            text(),
            font(),
            contentsMargins(),
            minimumSize(),
            frameWidth(),
            margin(),
            indent(),
            static_cast<int>(alignment()),
            static_cast<int>(textFormat()),
            wordWrap(),
            !pixmap().isNull()};
}

int TextLabel::heightForWidth(int width) const {
    Question question = question_at(width);
    for (const std::optional<Answer>& answer : answers_)
        if (answer && answer->question == question) return answer->height;
    const int height = QLabel::heightForWidth(width);
    answers_[next_] = Answer{std::move(question), height};
    next_ = (next_ + 1) % REMEMBERED;
    return height;
}

QSize TextLabel::sizeHint() const {
    if (const auto size = one_line_size()) return *size;
    return QLabel::sizeHint();
}

QSize TextLabel::minimumSizeHint() const {
    if (const auto size = one_line_size()) return *size;
    return QLabel::minimumSizeHint();
}

std::optional<QSize> TextLabel::one_line_size() const {
    // A picture, a pixmap or a movie leaves the label without text: those,
    // and an empty text, go to QLabel as well.
    if (text().isEmpty() || wordWrap() || textFormat() != Qt::PlainText || buddy() ||
        (textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)))
        return std::nullopt;
    ensurePolished();  // the style sheet may still set the font or the margins
    Question question = question_at(-1);
    if (line_ && line_->first == question) return line_->second;
    // As QLabel measures a text label (its size for a width, which without
    // wrapping is the same for every width): the text's bounding box, the
    // margin on each side, the indent on the aligned side (one "x" less the
    // margins where it is unset and there is a frame), the contents
    // margins, at least the minimum size.
    const QFontMetrics metrics = fontMetrics();
    const int align = QStyle::visualAlignment(text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight, alignment());
    int across = 2 * margin();
    int down = across;
    int indented = indent();
    if (indented < 0 && frameWidth()) indented = metrics.horizontalAdvance(u'x') - margin() * 2;
    if (indented > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight)) across += indented;
        if (align & (Qt::AlignTop | Qt::AlignBottom)) down += indented;
    }
    const QMargins margins = contentsMargins();
    const int flags = (align | Qt::TextExpandTabs) & ~(Qt::AlignVCenter | Qt::AlignHCenter);
    const QRect box = metrics.boundingRect(0, 0, 2000 - across - margins.left() - margins.right(), 2000, flags, text());
    const QSize size = QSize(box.width() + across + margins.left() + margins.right(),
                             box.height() + down + margins.top() + margins.bottom())
                           .expandedTo(minimumSize());
    line_ = {std::move(question), size};
    return size;
}

QLabel* make_label(QWidget* parent, const QString& text, const char* color, const QFont& font,
                   const QString& object_name) {
    auto* label = new TextLabel(parent);
    // Texts here come from phones, tools and servers too: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    // The colour through the palette, not a style sheet of its own: each
    // label's sheet cost a style of its own and a re-polish, and the window
    // has dozens. The window's sheet keeps labels transparent and borderless.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(color));
    label->setPalette(palette);
    if (!object_name.isEmpty()) label->setObjectName(object_name);
    return label;
}

void bind_field(const observable::Readable<QString>& value, QLineEdit* field, std::function<void(const QString&)> typed) {
    field->setText(value.get());
    value.subscribe(field, [field](const QString& text) {
        if (field->text() != text) field->setText(text);
    });
    QObject::connect(field, &QLineEdit::textEdited, field, std::move(typed));
}

void bind_label(const observable::Readable<QString>& value, QLabel* label) {
    label->setText(value.get());
    value.subscribe(label, [label](const QString& text) {
        label->setText(text);
        WrappedHeightKeeper::fit(label);
    });
}

void set_width_fixed(QWidget* widget, int width) {
    if (width > 0) {
        widget->setFixedWidth(width);
    } else {
        widget->setMinimumWidth(0);
        widget->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

QIcon glyph_icon(const QString& glyph, const QFont& font, const QColor& colour, int size_px) {
    QIcon icon;
    // Sharp on ordinary and on high-density screens alike.
    for (const int scale : {1, 2}) {
        QImage image(size_px * scale, size_px * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QFont scaled = font;
        scaled.setPixelSize(std::max(1, font.pixelSize()) * scale);
        painter.setFont(scaled);
        painter.drawText(image.rect(), Qt::AlignCenter, glyph);
        painter.end();
        // Keep the glyph's shape, in one colour; an emoji scaled this small
        // covers no pixel whole, so its coverage is doubled to read as a line.
        const QRgb ink = colour.rgb();
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int alpha = std::min(255, qAlpha(line[x]) * 2);
                line[x] = qPremultiply(qRgba(qRed(ink), qGreen(ink), qBlue(ink), alpha));
            }
        }
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

void set_field_texts(QLineEdit* field, const QString& text, const QString& hint) {
    QPalette palette = field->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Text, QColor(text));
        palette.setColor(group, QPalette::PlaceholderText, QColor(hint));
    }
    field->setPalette(palette);
}

void keep_wrapped_height(QLabel* label) {
    label->setProperty(WRAP_FLOOR_PROPERTY, label->minimumHeight());
    label->setWordWrap(true);
    label->installEventFilter(new WrappedHeightKeeper(label));
}

void wrap_label(QLabel* label) {
    keep_wrapped_height(label);
    // A wrap narrower than this reads as a column of single words.
    label->setMinimumWidth(MIN_WRAP_WIDTH_PX);
}

QWidget* make_card(QWidget* parent, const QFont& title_font, const QString& title, const QString& subtitle,
                   bool expand) {
    auto* card = new QFrame(parent);
    card->setProperty("kind", "card");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(0);
    column->addWidget(make_label(card, title, TEXT, title_font, "card_title"));
    if (!subtitle.isEmpty()) {
        column->addSpacing(2);
        auto* sub = make_label(card, subtitle, TEXT3, ui_fonts::font(10), "card_subtitle");
        keep_wrapped_height(sub);
        column->addWidget(sub);
    }
    column->addSpacing(6);
    auto* body = new QWidget(card);
    body->setObjectName("card_body");
    column->addWidget(body, 1);
    if (auto* box = qobject_cast<QBoxLayout*>(parent->layout())) {
        box->addWidget(card, expand ? 1 : 0);
        box->addSpacing(8);
    }
    return body;
}

namespace {

constexpr const char* FULL_TEXT_PROPERTY = "full_text";

constexpr const char* SHORTER_TEXT_PROPERTY = "shorter_text";

// The first of `longest_first` that fits `width`, else the last.
QString longest_fitting(const QFontMetrics& metrics, const QStringList& longest_first, int width) {
    for (const QString& text : longest_first)
        if (metrics.horizontalAdvance(text) <= width) return text;
    return longest_first.isEmpty() ? QString() : longest_first.back();
}

// The whole text when it fits; else the shorter form where the label has
// one, cut with "…" if even that is too wide.
void elide_to_width(QLabel* label) {
    QStringList forms{label->property(FULL_TEXT_PROPERTY).toString()};
    if (const QString shorter = label->property(SHORTER_TEXT_PROPERTY).toString(); !shorter.isEmpty()) forms << shorter;
    const int width = std::max(1, label->width());
    label->setText(label->fontMetrics().elidedText(longest_fitting(label->fontMetrics(), forms, width), Qt::ElideRight, width));
}

// Re-cuts a label's text to its new width.
class ElideOnResize : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            if (auto* label = qobject_cast<QLabel*>(watched)) elide_to_width(label);
        return QObject::eventFilter(watched, event);
    }
};

// Gives a field the longest of its hints that fits its width.
class PlaceholderFitter : public QObject {
public:
    PlaceholderFitter(QLineEdit* field, QStringList hints) : QObject(field), hints_(std::move(hints)) { fit(field); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)
            if (auto* field = qobject_cast<QLineEdit*>(watched)) fit(field);
        return QObject::eventFilter(watched, event);
    }

private:
    void fit(QLineEdit* field) const {
        // The text room: the field less its frame and text margins, as QLineEdit lays it out.
        QStyleOptionFrame option;
        option.initFrom(field);
        const QRect room = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field)
                               .marginsRemoved(field->textMargins());
        const QString hint = longest_fitting(field->fontMetrics(), hints_, room.width() - 4);
        if (field->placeholderText() != hint) field->setPlaceholderText(hint);
    }
    QStringList hints_;
};

// Opens or closes a spacer as its widget is shown or hidden.
class GapFollower : public QObject {
public:
    GapFollower(QObject* parent, QBoxLayout* layout, QSpacerItem* spacer, int gap)
        : QObject(parent), layout_(layout), spacer_(spacer), gap_(gap) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
            spacer_->changeSize(0, event->type() == QEvent::ShowToParent ? gap_ : 0, QSizePolicy::Minimum,
                                QSizePolicy::Fixed);
            if (layout_) layout_->invalidate();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QBoxLayout> layout_;
    QSpacerItem* spacer_;
    int gap_;
};

}  // namespace

namespace {

// The drop-down's arrow is drawn here rather than named as an image in the
// window's style sheet: a sheet image is read by probing every image plug-in
// Qt has, on the first paint of the first frame. Drawn, it is also sharp at
// any scale.
void draw_chevron(QPainter& painter, const QRect& room, const QColor& color) {
    constexpr qreal HALF_WIDTH = 5.0, HEIGHT = 5.0;
    const QPointF centre = QRectF(room).center();
    QPainterPath chevron;
    chevron.moveTo(centre.x() - HALF_WIDTH, centre.y() - HEIGHT / 2);
    chevron.lineTo(centre.x(), centre.y() + HEIGHT / 2);
    chevron.lineTo(centre.x() + HALF_WIDTH, centre.y() - HEIGHT / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(chevron);
    painter.restore();
}

}  // namespace

void ElidingComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.currentText = placeholderText();
        option.palette.setColor(QPalette::ButtonText, QColor(TEXT3));  // a hint, at AA on the field
    }
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    draw_chevron(painter, style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this),
                 QColor(isEnabled() ? TEXT2 : TEXT3));
    const QRect text_room = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, text_room.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void fit_placeholder(QLineEdit* field, const QStringList& longest_first) {
    if (longest_first.isEmpty()) return;
    field->installEventFilter(new PlaceholderFitter(field, longest_first));
}

void add_gap_following(QBoxLayout* layout, QWidget* widget, int gap) {
    auto* spacer = new QSpacerItem(0, widget->isHidden() ? 0 : gap, QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout->addItem(spacer);
    widget->installEventFilter(new GapFollower(widget, layout, spacer, gap));
}

void set_elided_text(QLabel* label, const QString& text, const QString& shorter) {
    if (!label->property(FULL_TEXT_PROPERTY).isValid()) {
        label->setWordWrap(false);
        label->installEventFilter(new ElideOnResize(label));
    }
    label->setProperty(FULL_TEXT_PROPERTY, text);
    label->setProperty(SHORTER_TEXT_PROPERTY, shorter);
    label->setToolTip(text);
    elide_to_width(label);
}

QPushButton* make_button(QWidget* parent, const QString& text, const char* kind, const QFont& font, int width,
                         int height, const QString& object_name) {
    auto* button = new QPushButton(text, parent);
    // No polish here: the style sheet looks the button up again, by its kind
    // and its name, when it is first shown (a polish here was one more of
    // every button's rules before the first frame).
    button->setProperty("kind", kind);
    if (!object_name.isEmpty()) button->setObjectName(object_name);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    // The keyboard's ring is for the keyboard: a click presses the button
    // and leaves the focus where it was, as on Windows and macOS.
    button->setFocusPolicy(Qt::TabFocus);
    if (width > 0) {
        button->setFixedWidth(width);
        button->setProperty(FIXED_WIDTH_PROPERTY, width);  // a layout that stretches it can put it back
    }
    if (height > 0) button->setFixedHeight(height);
    return button;
}

QWidget* reserved_slot(QWidget* parent, const char* object_name, std::initializer_list<QWidget*> lines) {
    auto* slot = new QWidget(parent);
    slot->setObjectName(object_name);
    auto* stack = new QGridLayout(slot);
    stack->setContentsMargins(0, 0, 0, 0);
    for (QWidget* line : lines) {
        QSizePolicy policy = line->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        line->setSizePolicy(policy);
        line->setParent(slot);
        stack->addWidget(line, 0, 0);
    }
    return slot;
}

}  // namespace app
