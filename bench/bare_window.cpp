// The least an interactive Qt program does: it shows one empty window of about the status window's
// size, says when its event loop's first pass ran (by creating the file named on its command line), then
// idles until it is ended. Given "tray" as well, it also shows a tray icon drawn as the host's is.
#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <optional>

#include "desktop/app_icon.h"
#include "first_pass.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool withTray = argc == 3 && std::strcmp(argv[2], "tray") == 0;
    if (argc != 2 && !withTray) return 64;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    window.setAccessibleName(QStringLiteral("Bare window"));
    window.resize(420, 220);
    window.show();
    std::optional<QSystemTrayIcon> icon;
    if (withTray) icon.emplace(appIcon()).show();
    const char* readyFile = argv[1];
    QTimer::singleShot(0, [readyFile] { reportFirstPass(readyFile); });
    return QApplication::exec();
}
