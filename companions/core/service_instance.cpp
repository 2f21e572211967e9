// The instance's own routes: its write access, its status, its host and its settings.
#include <QJsonArray>
#include <QString>
#include <QStringList>

#include "common/redact.h"
#include "common/tail.h"
#include "common/wipe_secret.h"
#include "core_log.h"
#include "service.h"
#include "service_answers.h"

namespace {

// Limits how much of the log's tail a status answer carries; empty lines are dropped afterwards,
// so fewer may be shown.
constexpr size_t kLogLinesShown = 20;

}  // namespace

// Serves two readers: provisioning() takes the short form, statusFor() the detailed one. Whether
// there is a credential and whether an unreadable file was found are tested separately, so a
// detailed answer can say UNPROVISIONED and still report the file.
QJsonObject CoreService::writeAccess(bool detailed) const {
    // Until there is a credential, the account is the one that the provisioning command would record.
    QJsonObject access{
        {QStringLiteral("state"),
         credential_ ? QStringLiteral("PROVISIONED") : QStringLiteral("UNPROVISIONED")},
        {QStringLiteral("account"),
         QString::fromStdString(credential_ ? credential_->record.account : credentialAccount())}};
    // So that the page can show the same fingerprint as the app did when it was set up.
    if (detailed && credential_) {
        access.insert(QStringLiteral("fingerprint"), QString::fromStdString(credential_->fingerprint));
        access.insert(QStringLiteral("set_up_at"), QString::fromStdString(credential_->storedAt));
    }
    // Only for the page: the host reads the state and the account alone.
    if (detailed && setup_.unreadableCredential)
        access.insert(QStringLiteral("unreadable_credential"), setup_.unreadableCredential->toJson());
    return access;
}

// Goes out through the open /host route as well as inside the status, so whatever is added here
// can be read without a session.
QJsonObject CoreService::hostFacts() const {
    return {{QStringLiteral("headless"), setup_.hostHeadless}};
}

void CoreService::provisioning(Response& response) const {
    answer(response, 200, writeAccess());
}

// Without a session the answer has no "in_use" member at all, rather than a false one, so a caller
// that holds only the session key is not told that its tab is out of use.
QJsonObject CoreService::statusFor(const std::optional<Secret>& session) const {
    QJsonArray log;
    const QString tail = PLTail(QString::fromStdString(setup_.logPath), kLogLinesShown);
    // Each line as written, but a refusal as what, why, how many times and when, for the page to fold.
    for (const QString& line : tail.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Redaction comes before parsing, so the plain text and the fields of a refusal are both
        // taken from the redacted line.
        const QString shown = PLRedact(line);
        const std::optional<LoggedRefusal> refusal = CoreLog::refusalIn(shown.toStdString());
        if (!refusal) {
            log.append(QJsonObject{{QStringLiteral("text"), shown}});
            continue;
        }
        QJsonObject entry{{QStringLiteral("time"), QString::fromStdString(refusal->time)},
                          {QStringLiteral("what"), QString::fromStdString(refusal->what)},
                          {QStringLiteral("count"), static_cast<qint64>(refusal->count)}};
        // The member is left out when the refusal has no reason, so readers must not count on it.
        if (!refusal->reason.empty())
            entry.insert(QStringLiteral("reason"), QString::fromStdString(refusal->reason));
        log.append(entry);
    }
    // The steady clock keeps the uptime right when the system time is changed. Part seconds are
    // cut off: 59.9 s is reported as 59.
    const auto uptime =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
    QJsonObject body{{QStringLiteral("version"), QStringLiteral(PELMORA_VERSION)},
                     {QStringLiteral("port"), static_cast<qint64>(setup_.port)},
                     {QStringLiteral("instance"), QString::fromStdString(instance_)},
                     {QStringLiteral("uptime_seconds"), static_cast<qint64>(uptime.count())},
                     {QStringLiteral("data_folder"), QString::fromStdString(setup_.dataFolder)},
                     {QStringLiteral("write_access"), writeAccess(true)},
                     {QStringLiteral("host"), hostFacts()},
                     {QStringLiteral("log"), log},
                     {QStringLiteral("settings"), settings_.current().toJson()}};
    if (settings_.unreadable())
        body.insert(QStringLiteral("unreadable_settings"), settings_.unreadable()->toJson());
    // Which tab is the one in use is the core's to say: it hands out the sessions, and no page at the
    // origin can forge its answer.
    if (session) body.insert(QStringLiteral("in_use"), sessions_.isInUse(*session));
    return body;
}

void CoreService::status(const Request& request, Response& response) const {
    // The route also admits a caller by the session key alone, so the page's session is optional
    // here.
    answer(response, 200, statusFor(PLFromHex(request[kPageSessionHeader])));
}

// By now admits() has checked the session, the origin, the body's size and its type. The steps run
// from cheap to costly: the body's form, then the passphrase, then the write to disk. A malformed
// body therefore never reaches the passphrase check, and nothing is saved before the verdict is
// Right. Each failure sends its own answer and returns.
void CoreService::saveSettings(const Request& request, Response& response) {
    // The server wipes the body once answered; what is read from it here is wiped as it goes.
    std::optional<QJsonObject> change = jsonObject(request.body());
    InstanceSettings settings;
    std::string reason;
    if (!change) {
        refuse(response, 400, "invalid", "the body must be a JSON object");
        return;
    }
    // Fills settings from the body. On failure the page gets a fixed text; the reason is not
    // passed on.
    if (!InstanceSettings::fromJson(*change, &settings, &reason)) {
        refuse(response, 400, "invalid", "the display name or the note is not valid");
        return;
    }
    // toString() turns a missing or non-text value into an empty string, which would otherwise go
    // on to be checked as a passphrase.
    if (!change->value(QStringLiteral("passphrase")).isString()) {
        refuse(response, 400, "invalid", "the passphrase must be a text");
        return;
    }
    // The checker is created in the constructor, and only when a credential was loaded, so
    // provisioning while the core runs still ends here until the next start.
    if (!passphrases_) {
        refuse(response, 409, "not-provisioned", "write access is not set up");
        return;
    }
    const SecretText passphrase(change->value(QStringLiteral("passphrase")).toString());
    // Drops the parsed body, which also holds the passphrase, before the check runs. It has to
    // follow the line above, the last to read it; the new values are already in settings.
    change.reset();
    int retryAfter = 0;
    // The temporary UTF-8 copy lives until the end of this statement, so it is there for the whole
    // check and gone before the verdict is handled.
    const PassphraseCheck::Verdict verdict =
        passphrases_->check(PLToSecretUtf8(passphrase.text()).text(), &retryAfter);
    // Only Right leaves this switch; the other verdicts answer and return, so the code below runs
    // with a confirmed passphrase.
    switch (verdict) {
        case PassphraseCheck::Verdict::Locked:
            log_.refusal("refused a settings change: too many wrong passphrases");
            response.set("Retry-After", std::to_string(retryAfter));
            // Built by hand because refuse() carries only an error and a reason. The wait goes out
            // twice, in the header and in the body: 30 gives "Retry-After: 30" and
            // retry_after_seconds 30.
            answer(response, 429,
                   {{QStringLiteral("error"), QStringLiteral("too many wrong passphrases; try again later")},
                    {QStringLiteral("reason"), QStringLiteral("locked")},
                    {QStringLiteral("retry_after_seconds"), retryAfter}});
            return;
        // Says nothing about whether the passphrase was right, and unlike Locked and Wrong it
        // leaves no refusal in the log.
        case PassphraseCheck::Verdict::Busy:
            refuse(response, 503, "busy", "another passphrase is being checked; try again");
            return;
        case PassphraseCheck::Verdict::Wrong:
            log_.refusal("refused a settings change: wrong passphrase");
            refuse(response, 403, "wrong-passphrase",
                   "the passphrase is not the one set up for write access");
            return;
        case PassphraseCheck::Verdict::Right:
            break;
    }
    // From here reason holds what save() reports. It goes to the log only, while the page gets a
    // fixed text and a key to tell the cases apart.
    switch (settings_.save(settings, &reason)) {
        case SettingsStore::Saved::saved:
            break;
        // A conflict rather than a server error: the file found at start stays as it is, so
        // sending the same request again does not help.
        case SettingsStore::Saved::unreadableInPlace:
            log_.write("did not save the instance settings: " + reason);
            refuse(response, 409, "settings-unreadable",
                   "the settings file found at start could not be read and is not replaced");
            return;
        case SettingsStore::Saved::noSpace:
            log_.write("cannot save the instance settings: " + reason);
            refuse(response, 500, "no-space", "no space is left on the disk; nothing was changed");
            return;
        case SettingsStore::Saved::failed:
            log_.write("cannot save the instance settings: " + reason);
            refuse(response, 500, "save-failed", "the settings could not be saved");
            return;
    }
    log_.write("saved the instance settings");
    // Returns the settings as read from this request, so the page can show what was stored without
    // asking for the status again.
    answer(response, 200, {{QStringLiteral("saved"), true}, {QStringLiteral("settings"), settings.toJson()}});
}
