#pragma once

#include <sys/types.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core_log.h"
#include "request_head.h"

// Fills the answer to one request whose head and body have both arrived whole.
using Responder = std::function<void(const Request&, Response&)>;
// Header fields by name and value.
using Fields = std::vector<std::pair<std::string, std::string>>;

class Connection;

// The core's HTTP server on 127.0.0.1, on Asio. One thread accepts, turns away other accounts at once and
// reads each connection until its whole request has arrived (or a short deadline passed), and only then
// hands it to a worker, which has the responder fill the answer; the accepting thread writes it. Idle or
// byte-dripping clients therefore cost a descriptor and a little memory, never a worker, and /health
// stays answerable. Each connection carries one request.
class CoreServer {
  public:
    explicit CoreServer(const CoreLog& log);
    ~CoreServer();
    CoreServer(const CoreServer&) = delete;
    CoreServer& operator=(const CoreServer&) = delete;

    // Binds 127.0.0.1 at port and listens; false with the reason when that cannot be done.
    bool bind(long port, std::string* reason);
    // Serves until stop(); false when the server failed on its own.
    bool serve();
    // Ends serve() from any thread, also before it runs.
    void stop();
    // Ends serve() on the first of signals, once stopping has been told which; they are the server's from
    // now on, also before serve() runs. False with the reason when they cannot be waited for.
    bool stopOn(std::span<const int> signals, std::function<void(int)> stopping, std::string* reason);
    // Answers go to responder, and carry every header of everyAnswer that they do not set themselves.
    void answerWith(Fields everyAnswer, Responder responder);
    // The bytes written to a connection in answer to the request that reader read, as each connection is
    // answered; none when the request never became whole.
    std::string answer(RequestReader& reader) const;

  private:
    friend class Connection;
    using Held = std::list<std::weak_ptr<Connection>>;

    void accept();
    void admit(boost::asio::ip::tcp::socket socket);
    // Counts a connection that waits for its request or lingers after its answer, dropping the oldest
    // when too many do.
    Held::iterator hold(const std::shared_ptr<Connection>& connection);
    void release(Held::iterator held);
    bool dropOldest();
    // The answer to a request that the reader has finished with: the responder's, or its refusal.
    Response answerTo(RequestReader& reader) const;
    Response refusal(const Refusal& refused) const;
    void complete(Response& response, bool headOnly) const;

    const CoreLog& log_;
    Fields everyAnswer_;
    Responder responder_;
    // What another account's connection is written, from the accepting thread so that it costs no worker:
    // the security headers of every answer, and no body.
    std::string doorAnswer_;
    uid_t account_ = 0;
    bool failed_ = false;
    // Other accounts' connections that are being answered with a refusal.
    int turnedAway_ = 0;
    // Owned by the thread in serve(); declared before the context, whose handlers may hold connections.
    Held held_;
    boost::asio::io_context io_{1};
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    boost::asio::steady_timer retry_{io_};
    boost::asio::signal_set stops_{io_};
    // The workers' queue: whole requests for the responder.
    boost::asio::io_context work_;
};
