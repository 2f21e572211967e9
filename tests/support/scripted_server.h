#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A request as it reached a ScriptedServer.
struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;

    // Header names compare without case, as in HTTP.
    bool hasHeader(const std::string& name) const;
    std::string header(const std::string& name) const;
};

// What a ScriptedServer sends back for one request.
struct ScriptedAnswer {
    std::string bytes{};  // sent as they are: status line, headers and what there is of the body
    // Zero bytes sent after them until the client stops reading, so a huge answer costs no memory.
    uint64_t filler = 0;
    // With a pause, the filler goes one byte per pause.
    std::chrono::milliseconds pause{0};
    // Accept the request and never answer.
    bool silent = false;
};

// "HTTP/1.1 <status>" with the body and its length, closing the connection.
ScriptedAnswer httpAnswer(int status, const std::string& body,
                          const std::string& contentType = "application/json");

// An HTTP/1.1 server on 127.0.0.1 and a port of its own that answers each request with what its script
// returns, one connection at a time, and keeps the requests as they came.
class ScriptedServer {
  public:
    using Script = std::function<ScriptedAnswer(const ReceivedRequest&)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    std::vector<ReceivedRequest> requests() const;
    // How many filler bytes the clients took before they stopped reading.
    uint64_t fillerSent() const { return fillerSent_; }

  private:
    void serve();
    void answer(int connection);
    // Waits until fd can be read or written; false when the server is ending or time runs out.
    bool waitFor(int fd, short events) const;

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::atomic<uint64_t> fillerSent_{0};
    std::thread thread_;
};

// Sends request as it is to 127.0.0.1:port and returns everything that comes back until the server
// closes the connection.
std::string exchangeRaw(long port, const std::string& request);
