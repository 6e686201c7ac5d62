#pragma once
// Small builders shared by the window's pages: every label and button
// takes its font and colours here.

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace app {

QLabel* make_label(QWidget* parent, const QString& text, const char* color, const QFont& font,
                   const QString& object_name = {});

// `kind` picks the style: primary, secondary, quiet, danger, support, banner, nav.
QPushButton* make_button(QWidget* parent, const QString& text, const char* kind, const QFont& font, int width,
                         int height, const QString& object_name = {});

}  // namespace app
