#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "core_log.h"
#include "credential_record.h"
#include "key_file.h"

using SessionCode = std::array<unsigned char, kSessionKeySize>;

// Session codes handed out in handshakes, kept for two minutes each so that the Control Center page
// can redeem one once.
class CodeStore {
  public:
    void remember(const SessionCode& code);

  private:
    std::mutex mutex_;
    std::map<SessionCode, std::chrono::steady_clock::time_point> expiries_;
};

// The core's HTTP answers on 127.0.0.1 at its port. The write-access credential is the one loaded at
// start: a credential provisioned later counts from the next start on.
class CoreService {
  public:
    CoreService(long port, const SessionKey& key, const CoreLog& log,
                std::optional<CredentialRecord> credential)
        : port_(port), key_(key), log_(log), credential_(std::move(credential)) {}
    void install(httplib::Server& server);

  private:
    bool isOwnHost(const httplib::Request& request) const;
    void health(const httplib::Request& request, httplib::Response& response) const;
    void sessionCode(const httplib::Request& request, httplib::Response& response);
    void provisioning(const httplib::Request& request, httplib::Response& response) const;
    bool carriesSessionKey(const httplib::Request& request) const;

    long port_;
    const SessionKey& key_;
    const CoreLog& log_;
    std::optional<CredentialRecord> credential_;
    CodeStore codes_;
};
