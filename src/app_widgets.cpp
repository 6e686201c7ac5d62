// Small builders shared by the window's pages.
#include "app_widgets.h"

#include <QStyle>

namespace app {

QLabel* make_label(QWidget* parent, const QString& text, const char* color, const QFont& font,
                   const QString& object_name) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(QString("color: %1; background: transparent; border: none;").arg(color));
    if (!object_name.isEmpty()) label->setObjectName(object_name);
    return label;
}

QPushButton* make_button(QWidget* parent, const QString& text, const char* kind, const QFont& font, int width,
                         int height, const QString& object_name) {
    auto* button = new QPushButton(text, parent);
    button->setProperty("kind", kind);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    if (width > 0) button->setFixedWidth(width);
    if (height > 0) button->setFixedHeight(height);
    if (!object_name.isEmpty()) button->setObjectName(object_name);
    // Setting the font polished the button before its kind was known.
    button->style()->unpolish(button);
    button->style()->polish(button);
    return button;
}

}  // namespace app
