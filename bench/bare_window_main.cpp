// tarvisk-bare-window: the yardstick of compare-startup — a Qt main window
// with one label, as fast as Qt puts a window up.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle("bare Qt window");
    window.setCentralWidget(new QLabel("Qt"));
    window.resize(1260, 820);
    window.show();
    return QApplication::exec();
}
