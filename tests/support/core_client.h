#pragma once

#include <QJsonObject>

#include <map>
#include <memory>
#include <string>

#include "common/session_proof.h"
#include "support/core_process.h"
#include "support/host_bundle.h"

// An HTTP answer of the core as a test reads it.
struct Answer {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& name) const;
    QJsonObject json() const;
};

Answer parseAnswer(const std::string& text);
// One request to the core with the given extra header lines (each ending in CRLF).
Answer send(long port, const std::string& method, const std::string& path, const std::string& headers,
            const std::string& body = {});
// The header lines that name the core itself as the page's host and origin, and a JSON body.
std::string ownHost(long port);
std::string ownOrigin(long port);
inline const std::string kJson = "Content-Type: application/json\r\n";

// A core started through the real runner on a free port, and what a test does with it: handshakes as
// the host does them, and sign-in, status and saves as the page does them.
class Core {
  public:
    static constexpr double kPatience = 10;

    explicit Core(const HostBundle& bundle);
    bool listening() const;
    long port() const { return port_; }
    CoreProcess& process() { return *process_; }
    QString log() const;
    // Stops the core with SIGTERM and starts a new one on the same port.
    void restart();
    // Starts a new one on the same port once the last one has ended, however it ended.
    void startAgain();
    Secret key() const;

    // A fresh session code, through the host's own handshake.
    std::string code() const;
    Answer redeem(const std::string& code) const;
    // The header line in which the page's script sends a new session.
    std::string signIn() const;
    Answer status(const std::string& session) const;
    Answer saveSettings(const std::string& session, const std::string& name, const std::string& passphrase,
                        const std::string& note = "kept by the tests") const;

  private:
    const HostBundle& bundle_;
    long port_;
    std::unique_ptr<CoreProcess> process_;
};
