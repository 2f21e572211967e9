// The least a headless Qt program does: it starts an event loop and says when its first pass ran (by
// creating the file named on its command line), then idles until it is ended.
#include <QCoreApplication>
#include <QTimer>

#include "first_pass.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) return 64;
    const char* readyFile = argv[1];
    QTimer::singleShot(0, [readyFile] { reportFirstPass(readyFile); });
    return QCoreApplication::exec();
}
