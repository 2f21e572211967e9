#pragma once

#include <QJsonObject>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/credential_record.h"
#include "common/session_key_file.h"
#include "core_log.h"
#include "core_server.h"
#include "credential.h"
#include "instance_settings.h"
#include "passphrase_check.h"
#include "peer_account.h"
#include "secrets.h"
#include "unreadable_file.h"

// What the core was started with.
struct CoreSetup {
    long port = 0;
    std::string dataFolder;
    std::string logPath;
    std::chrono::milliseconds codeLifetime{std::chrono::minutes(2)};
    // The credential file found at start that could not be taken, for the page to say.
    std::optional<UnreadableFile> unreadableCredential{};
    // Whether the host that started the core runs without a display, for the page to name the commands
    // to run on the server instead of the app's window.
    bool hostHeadless = false;
};

// The header in which the page's script sends its session, kept in the tab's session storage.
inline constexpr char kPageSessionHeader[] = "X-Pelmora-Page-Session";

// The core's HTTP answers on 127.0.0.1 at its port: the host's health probe, handshake and provisioning
// state, and the Control Center page with its sign-in by code, status and settings. The write-access
// credential is the one loaded at start: a credential provisioned later counts from the next start on.
class CoreService {
  public:
    CoreService(const CoreSetup& setup, const SessionKey& key, const CoreLog& log,
                std::optional<StoredCredential> credential, SettingsStore& settings);
    void install(CoreServer& server);

  private:
    enum class Access { Open, Page, Session, PageSession };
    struct Route {
        const char* method;
        const char* path;
        Access access;
        size_t largestBody;
        void (*answer)(CoreService& service, const Request& request, Response& response);
    };

    static const Route* routeFor(const Request& request);
    void respond(const Request& request, Response& response);
    // Refuses what the route's caller may not ask; false when it did.
    bool admits(const Route* route, const Request& request, Response& response) const;
    bool isOwnHost(const Request& request) const;
    bool isOwnOrigin(std::string_view origin) const;
    bool isOwnName(std::string_view hostAndPort) const;
    bool isFromThisSite(const Request& request) const;
    bool isSignedIn(const Request& request) const;
    bool carriesPageSession(const Request& request) const;
    bool carriesSessionKey(const Request& request) const;

    void health(Response& response) const;
    void sessionCode(const Request& request, Response& response);
    void redeem(const Request& request, Response& response);
    void resume(const Request& request, Response& response);
    void provisioning(Response& response) const;
    void status(const Request& request, Response& response) const;
    // The instance's status as a page with this session sees it: also whether its tab is the one in use.
    QJsonObject statusFor(const std::optional<Secret>& session) const;
    void saveSettings(const Request& request, Response& response);
    void page(Response& response) const;
    // The provisioning state as the host reads it; detailed, also when and which credential was stored.
    QJsonObject writeAccess(bool detailed = false) const;
    // What the page may know of the host before any sign-in: whether it runs headless.
    QJsonObject hostFacts() const;

    CoreSetup setup_;
    const SessionKey& key_;
    const CoreLog& log_;
    std::optional<StoredCredential> credential_;
    SettingsStore& settings_;
    std::optional<PassphraseCheck> passphrases_;
    std::string pagePolicy_;
    std::chrono::steady_clock::time_point started_;
    // This start of the core, told to signed-in pages: a page that hears of another one is no longer
    // speaking with the core that signed it in.
    std::string instance_;
    CodeStore codes_;
    NonceMemory nonces_;
    SessionStore sessions_;
};
