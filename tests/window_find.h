#pragma once
// Finding the window's widgets as a screen reader or a user would: by the
// name each one carries, not through the window's members.

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTreeView>
#include <QWidget>

#include <stdexcept>
#include <string>

#include "ui/app.h"

namespace window_find {

template <class T = QWidget>
T* child(const app::MainWindow& app, const char* name) {
    T* found = app.window() ? app.window()->findChild<T*>(QString::fromUtf8(name)) : nullptr;
    if (!found) throw std::runtime_error(std::string("the window has no widget named ") + name);
    return found;
}

}  // namespace window_find
