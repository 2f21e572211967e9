#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "core_log.h"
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

// The core's HTTP answers on 127.0.0.1 at its port.
class CoreService {
  public:
    CoreService(long port, const SessionKey& key, const CoreLog& log, std::string dataFolder)
        : port_(port), key_(key), log_(log), dataFolder_(std::move(dataFolder)) {}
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
    std::string dataFolder_;
    CodeStore codes_;
};
