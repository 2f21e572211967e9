#include "host/host.h"

void PLHost::reopen() {
    onWork([](PLHost& self) {
        self.log(QStringLiteral("reopen"));
        const HostState current = self.status_.state();
        if (current == CORE_READY || current == UNPROVISIONED || current == READY) {
            if (!self.road_.keepsCoreOnReopen()) return;
            self.openControlCenter();
            if (self.status_.state() == UNPROVISIONED) self.askForAttentionAgain();
        } else if (current == ERROR) {
            self.view_->showWindow();
        } else {
            self.log(QStringLiteral("still starting"));
        }
    });
}

void PLHost::retryFromButton() {
    onWork([](PLHost& self) {
        self.status_.setNotice(QString());
        // After a failure no core of ours runs any more; what is left of the last start is forgotten.
        self.road_.restartCore();
    });
}
