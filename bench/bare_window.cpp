// The least an interactive Qt program does: it shows one empty window of about the status window's
// size, says when its event loop's first pass ran (by creating the file named on its command line), then
// idles until it is ended.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "first_pass.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) return 64;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.setAccessibleName(QStringLiteral("Bare window"));
    window.resize(420, 220);
    window.show();
    const char* readyFile = argv[1];
    QTimer::singleShot(0, [readyFile] { reportFirstPass(readyFile); });
    return QApplication::exec();
}
