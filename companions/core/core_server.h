#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core_log.h"

// Fills the answer to one request whose head and body have both arrived whole.
using Responder = std::function<void(const httplib::Request&, httplib::Response&)>;

// The core's HTTP server on 127.0.0.1. One thread accepts, turns away other accounts at once and holds
// each connection until its whole request has arrived (or a short deadline passed), and only then hands
// it to a worker, which reads it, has the responder fill the answer and writes it. Idle or byte-dripping
// clients therefore cost a descriptor, never a worker, and /health stays answerable. Each connection
// carries one request. The library's request and answer are the shapes a responder sees.
class CoreServer {
  public:
    explicit CoreServer(const CoreLog& log) : log_(log) {}
    ~CoreServer();
    CoreServer(const CoreServer&) = delete;
    CoreServer& operator=(const CoreServer&) = delete;

    // Binds 127.0.0.1 at port and listens; false with the reason when that cannot be done.
    bool bind(long port, std::string* reason);
    // Serves until stop(); false when the server failed on its own.
    bool serve();
    // Ends serve() from any thread, also before it runs.
    void stop();
    // Answers go to responder, and carry every header of everyAnswer that they do not set themselves.
    void answerWith(httplib::Headers everyAnswer, Responder responder);
    // The bytes written in answer to the bytes of one request, as each connection is answered.
    std::string answer(std::string_view request) const;

  private:
    struct Pending {
        int socket;
        std::chrono::steady_clock::time_point deadline;
        // Head and body length once the head is complete; 0 until then.
        size_t requestSize = 0;
        bool lingering = false;
    };
    // A connection whose whole request has arrived, and its length.
    struct Arrived {
        int socket;
        size_t requestSize;
    };
    enum class Arrival { Whole, Partial, Broken };

    void acceptAll();
    void admit(int socket);
    void examine(int socket);
    Arrival arrival(Pending& pending);
    void discardInput(Pending& pending);
    void forget(int socket);
    void expire();
    void takeLingering();
    void work();
    void serveOne(const Arrived& arrived);
    std::string refusal(int status, const char* reason, const char* logLine, const char* error,
                        bool headOnly = false) const;
    std::string written(const httplib::Response& response, bool headOnly) const;

    const CoreLog& log_;
    httplib::Headers everyAnswer_;
    Responder responder_;
    uid_t account_ = 0;
    int listener_ = -1;
    int poller_ = -1;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};

    // Owned by the thread in serve().
    std::vector<char> peekBuffer_;
    std::list<Pending> pending_;
    std::map<int, std::list<Pending>::iterator> pendingBySocket_;

    // Whole requests for the workers, and answered connections handed back to be closed gently.
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Arrived> requests_;
    std::vector<int> lingering_;
    std::vector<std::thread> workers_;
};
