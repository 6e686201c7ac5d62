#pragma once
// What the program asks of the desktop it runs on: the standard dialogs in
// Russian, and a polite close when the session asks the program to end.

class QCoreApplication;
class QMainWindow;

namespace app {

// Qt's own texts (standard buttons, file dialogs) in Russian; false when no translation was found.
bool install_russian_translations(QCoreApplication& application);
// A termination request of the session (SIGTERM, SIGINT, SIGHUP) closes the
// window as its close button would, so the program ends cleanly.
void close_on_termination(QMainWindow* window);

}  // namespace app
