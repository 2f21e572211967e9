#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_log.h"

// The core's HTTP server on 127.0.0.1. The library parses requests and routes them; the connections are
// ours. One thread accepts, turns away other accounts at once and holds each connection until its whole
// request has arrived (or a short deadline passed), and only then hands it to a worker. Idle or
// byte-dripping clients therefore cost a descriptor, never a worker, and /health stays answerable.
// Each connection carries one request.
class CoreServer : public httplib::Server {
  public:
    explicit CoreServer(const CoreLog& log) : log_(log) {}
    ~CoreServer() override;
    CoreServer(const CoreServer&) = delete;
    CoreServer& operator=(const CoreServer&) = delete;

    // Binds 127.0.0.1 at port and listens; false with the reason when that cannot be done.
    bool bind(long port, std::string* reason);
    // Serves until stop(); false when the server failed on its own.
    bool serve();
    // Ends serve() from any thread, also before it runs.
    void stop();
    // Reads one whole request from stream and answers it there, as each connection is answered.
    void answer(httplib::Stream& stream);

  private:
    struct Pending {
        int socket;
        std::chrono::steady_clock::time_point deadline;
        // Head and body length once the head is complete; 0 until then.
        size_t requestSize = 0;
        bool lingering = false;
    };
    enum class Arrival { Whole, Partial, Broken };

    void acceptAll();
    void admit(int socket);
    void examine(int socket);
    Arrival arrival(Pending& pending) const;
    void discardInput(Pending& pending);
    void forget(int socket);
    void expire();
    void takeLingering();
    void work();
    void serveOne(int socket);

    const CoreLog& log_;
    uid_t account_ = 0;
    int listener_ = -1;
    int poller_ = -1;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};

    // Owned by the thread in serve().
    std::list<Pending> pending_;
    std::map<int, std::list<Pending>::iterator> pendingBySocket_;

    // Whole requests for the workers, and answered connections handed back to be closed gently.
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<int> requests_;
    std::vector<int> lingering_;
    std::vector<std::thread> workers_;
};
