/*
 * Maps the host's state to a fixed text of two lines; CHECKING and CORE_READY share one.
 */
#include "ui/tray_tooltip.h"

QString PLTrayToolTip(HostState state) {
    switch (state) {
        case PREPARING:
            return QStringLiteral("Pelmora — starting\nPelmora — 起動しています");
        case STARTING_CORE:
            return QStringLiteral("Pelmora — starting Pelmora Core\nPelmora — Pelmora Core を起動しています");
        case CHECKING:
        case CORE_READY:
            return QStringLiteral("Pelmora — checking the local service\nPelmora — サービスを確認しています");
        case UNPROVISIONED:
            return QStringLiteral(
                "Pelmora — running, write access not set up\nPelmora — 動作中（書き込みアクセス未設定）");
        case READY:
            return QStringLiteral("Pelmora — ready\nPelmora — 準備完了");
        case ERROR:
            return QStringLiteral("Pelmora — cannot start\nPelmora — 起動できません");
        case STOPPING:
            return QStringLiteral("Pelmora — stopping\nPelmora — 終了しています");
    }
    // Reached by a value that has no case above. Without a default label, compilers that check
    // switches over enums can name a state left out here.
    return QStringLiteral("Pelmora");
}
