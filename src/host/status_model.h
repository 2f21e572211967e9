#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

#include "platform/locked.h"
#include "ui/failure_record.h"
#include "ui/host_state.h"
#include "ui/presentation.h"

// What the status window and the tray present: the state and what goes with it. Written on the host's
// queue, read on the main thread; every member is atomic or behind a short lock.
class StatusModel {
  public:
    HostState state() const { return state_; }
    // A new state may ask for the user's attention again. The tray's word of an update lasts until the
    // state after the one that the start settled in.
    void setState(HostState state) {
        const HostState before = state_.exchange(state);
        attentionAsked_ = false;
        if (before != state && (before == READY || before == UNPROVISIONED || before == ERROR))
            trayNotice_.set(QString());
    }

    FailureRecord failure() const { return failure_.get(); }
    // A failure replaces the notice of an earlier action.
    void recordFailure(FailureRecord failure) {
        failure_.set(std::move(failure));
        notice_.set(QString());
    }

    // The outcome of the last action that left the state as it was.
    QString notice() const { return notice_.get(); }
    void setNotice(const QString& notice) { notice_.set(notice); }

    // The account named by the core's credential, once the core has said.
    QString credentialAccount() const { return credentialAccount_.get(); }
    void setCredentialAccount(const QString& account) { credentialAccount_.set(account); }

    // True for the first caller since the state changed or attention was allowed again: two threads
    // asking at once still ask only once.
    bool takeAttention() { return !attentionAsked_.exchange(true); }
    void allowAttentionAgain() { attentionAsked_ = false; }
    bool attentionAsked() const { return attentionAsked_; }

    // Whether the last opening of the browser failed. Returns true when the window said otherwise than
    // an open Control Center before: a failed opening, or none since a start at login.
    bool setBrowserFailed(bool failed) {
        const bool unopened = unopened_.exchange(false);
        return browserFailed_.exchange(failed) || unopened;
    }
    bool browserFailed() const { return browserFailed_; }

    // Started at login: until the first start ends, no browser opens and the window stays hidden where
    // a tray icon leads back to it.
    bool quietStart() const { return quietStart_; }
    void setQuietStart(bool quiet) { quietStart_ = quiet; }
    // Ends the quiet start; whether it was one. The window says how to open the Control Center until
    // the browser answers an opening.
    bool endQuietStart() {
        const bool quiet = quietStart_.exchange(false);
        if (quiet) unopened_ = true;
        return quiet;
    }

    // This start follows an update to version: the window's notice says so, and the tray's tooltip
    // until the state after the one that the start settles in.
    void tellUpdatedTo(const QString& version) {
        notice_.set(PLUpdatedNotice(version));
        trayNotice_.set(PLUpdatedNotice(version));
    }

    // The fingerprint of write access just set up, told once the restarted core is ready.
    void setProvisionedFingerprint(const QString& fingerprint) { provisionedFingerprint_.set(fingerprint); }
    QString provisionedFingerprint() const { return provisionedFingerprint_.get(); }
    QString takeProvisionedFingerprint() { return provisionedFingerprint_.exchange(QString()); }

    Presentation presentation(CoreOwnership ownership) const;

  private:
    std::atomic<HostState> state_{PREPARING};
    Locked<FailureRecord> failure_;
    Locked<QString> notice_;
    Locked<QString> credentialAccount_;
    Locked<QString> provisionedFingerprint_;
    Locked<QString> trayNotice_;
    std::atomic<bool> attentionAsked_{false};
    std::atomic<bool> browserFailed_{false};
    std::atomic<bool> quietStart_{false};
    std::atomic<bool> unopened_{false};
};
