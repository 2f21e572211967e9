#pragma once

#include <QString>

#include <atomic>
#include <cstdint>

#include "platform/locked.h"
#include "ui/host_state.h"
#include "ui/presentation.h"

// The last failure: kept until the next one, never cleared.
struct FailureRecord {
    int32_t status = 0;
    QString title;
    QString message;
};

// What the status window and the tray present: the state and what goes with it. Written on the host's
// queue, read on the main thread; every member is atomic or behind a short lock.
class StatusModel {
  public:
    HostState state() const { return state_; }
    // A new state may ask for the user's attention again.
    void setState(HostState state) {
        state_ = state;
        attentionAsked_ = false;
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

    // Whether the last opening of the browser failed; returns what was recorded before.
    bool setBrowserFailed(bool failed) { return browserFailed_.exchange(failed); }
    bool browserFailed() const { return browserFailed_; }

    // Started at login: until the first start ends, no browser opens and the window stays hidden where
    // a tray icon leads back to it.
    bool quietStart() const { return quietStart_; }
    void setQuietStart(bool quiet) { quietStart_ = quiet; }
    // Ends the quiet start; whether it was one.
    bool endQuietStart() { return quietStart_.exchange(false); }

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
    std::atomic<bool> attentionAsked_{false};
    std::atomic<bool> browserFailed_{false};
    std::atomic<bool> quietStart_{false};
};
