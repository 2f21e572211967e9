/*
 * Speaks plain HTTP/1.1 to a running core and reads the replies back as an Answer. The methods
 * redeem, status and saveSettings each build their header lines and go through send, which passes
 * the raw reply to parseAnswer. A signed-in request takes three steps in order: a code from the
 * host's handshake, its redemption for a session, and the session's header line handed to status
 * or saveSettings. The port is picked once and kept, while startAgain replaces the process behind
 * it.
 */
#include "support/core_client.h"

#include <signal.h>

#include <QJsonDocument>

#include <cctype>
#include <cstdlib>
#include <optional>

#include "host/host.h"
#include "support/file_facts.h"
#include "support/host_on_port.h"
#include "support/scoped_home.h"
#include "support/scripted_server.h"

std::string Answer::header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

QJsonObject Answer::json() const {
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

Answer parseAnswer(const std::string& text) {
    Answer answer;
    // Text without this prefix, such as an empty reply, leaves status at 0. The prefix is nine
    // characters long, so for "HTTP/1.1 401 Unauthorized" atoi starts at "401" and stops at the
    // space.
    if (text.rfind("HTTP/1.1 ", 0) != 0) return answer;
    answer.status = std::atoi(text.c_str() + 9);
    const size_t headEnd = text.find("\r\n\r\n");
    size_t line = text.find("\r\n") + 2;
    while (line < headEnd) {
        const size_t end = text.find("\r\n", line);
        const std::string field = text.substr(line, end - line);
        const size_t colon = field.find(':');
        std::string name = field.substr(0, colon);
        // header() compares names exactly, so after this it must be asked for "content-type", not
        // "Content-Type".
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.headers.emplace(name, field.substr(field.find_first_not_of(' ', colon + 1)));
        line = end + 2;
    }
    if (headEnd != std::string::npos) answer.body = text.substr(headEnd + 4);
    return answer;
}

Answer send(long port, const std::string& method, const std::string& path, const std::string& headers,
            const std::string& body) {
    std::string request = method + " " + path + " HTTP/1.1\r\n" + headers;
    // A POST without a body still states a length of 0; a GET without one states none.
    if (!body.empty() || method == "POST")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return parseAnswer(exchangeRaw(port, request + "Connection: close\r\n\r\n" + body));
}

std::string ownHost(long port) {
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

std::string ownOrigin(long port) {
    return "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
}

Core::Core(const HostBundle& bundle) : bundle_(bundle), port_(freeLoopbackPort()) {
    process_ = std::make_unique<CoreProcess>(bundle, port_);
}

bool Core::listening() const {
    return process_->waitUntilListening(kPatience);
}

QString Core::log() const {
    return process_->logText();
}

void Core::restart() {
    process_->signal(SIGTERM);
    startAgain();
}

void Core::startAgain() {
    // The last core must be gone before a new one takes the same port. One that still runs after
    // kPatience is killed by this wait.
    process_->waitForExit(kPatience);
    process_ = std::make_unique<CoreProcess>(bundle_, port_);
}

Secret Core::key() const {
    return keyIn(process_->keyFile()).value_or(Secret{});
}

std::string Core::code() const {
    // Declared before the host, so it is destroyed after it and covers the whole handshake.
    const ScopedHome home(bundle_.home());
    const std::shared_ptr<PLHost> host = hostOnPort(port_);
    QString reason;
    const std::optional<SecretText> code = host->requestCode(&reason);
    return code ? code->text().toStdString() : std::string();
}

Answer Core::redeem(const std::string& code) const {
    return send(port_, "POST", "/session/redeem", ownHost(port_) + ownOrigin(port_) + kJson,
                R"({"code":")" + code + R"("})");
}

std::string Core::signIn() const {
    // A failed handshake or redemption raises nothing here: the line then carries an empty
    // session.
    return "X-Pelmora-Page-Session: " + redeem(code()).json().value("session").toString().toStdString() +
           "\r\n";
}

Answer Core::status(const std::string& session) const {
    return send(port_, "GET", "/instance/status", ownHost(port_) + session);
}

Answer Core::saveSettings(const std::string& session, const std::string& name, const std::string& passphrase,
                          const std::string& note) const {
    const QJsonObject change{{"display_name", QString::fromStdString(name)},
                             {"note", QString::fromStdString(note)},
                             {"passphrase", QString::fromStdString(passphrase)}};
    return send(port_, "POST", "/instance/settings", ownHost(port_) + ownOrigin(port_) + kJson + session,
                QJsonDocument(change).toJson(QJsonDocument::Compact).toStdString());
}
