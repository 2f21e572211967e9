#include "host/host.h"

void PLHost::reopen() {
    work->async([weak = weak_from_this()] {
        const std::shared_ptr<PLHost> self = weak.lock();
        if (!self) return;
        self->log(QStringLiteral("reopen"));
        const HostState current = self->state;
        if (current == CORE_READY || current == UNPROVISIONED || current == READY) {
            if (self->health() != HealthReady) {
                self->log(QStringLiteral("Pelmora Core no longer answers; starting again"));
                self->ownership = CoreOwnership::none;
                self->corePid = 0;
                self->begin();
                return;
            }
            self->openControlCenter();
            if (self->state == UNPROVISIONED) self->askForAttentionAgain();
        } else if (current == ERROR) {
            self->showWindow();
        } else {
            self->log(QStringLiteral("still starting"));
        }
    });
}

void PLHost::retryFromButton() {
    work->async([weak = weak_from_this()] {
        const std::shared_ptr<PLHost> self = weak.lock();
        if (!self) return;
        self->ownership = CoreOwnership::none;
        self->corePid = 0;
        self->notice.set(QString());
        self->begin();
    });
}
