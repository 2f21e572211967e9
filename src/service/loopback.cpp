#include <QJsonDocument>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "service/loopback.h"

#include "common/session_proof.h"
#include "common/wipe_secret.h"
#include "platform/bundle.h"
#include "service/answers.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

// Less than a byte for 2 s counts as no data; with 3 s for the whole exchange a caller never waits more
// than about 3 s, whatever the program on the port does.
constexpr auto kQuietLimit = std::chrono::seconds(2);
constexpr auto kExchangeLimit = std::chrono::seconds(3);

// The request's fields may hold the session token and the answer's body a session code: their storage,
// and that of the buffer the answer is read through, is wiped before it is freed.
using Request = http::request<http::string_body, http::basic_fields<WipingAllocator<char>>>;
using AnswerParser =
    http::response_parser<http::basic_string_body<char, std::char_traits<char>, WipingAllocator<char>>>;

int errorCode(const beast::error_code& error) {
    if (error == asio::error::connection_refused) return kCannotConnectToHost;
    if (error == beast::error::timeout) return kTimedOut;
    if (error == http::error::body_limit) return kAnswerTooLarge;
    if (error == http::error::end_of_stream || error == http::error::partial_message ||
        error == asio::error::eof || error == asio::error::connection_reset ||
        error == asio::error::connection_aborted || error == asio::error::broken_pipe)
        return kConnectionLost;
    return kUnknownLoopbackError;
}

// One exchange on a connection of its own to 127.0.0.1, driven on the calling thread: each step is
// started and then run to its end, which the stream's timer bounds.
class Exchange {
  public:
    Exchange() : stream_(context_) {}

    beast::error_code connect(int64_t port) {
        beast::error_code error;
        // Close-on-exec from birth, like every descriptor of the host.
#ifdef SOCK_CLOEXEC
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
        // Spawns on this system pass on only the descriptors that they name.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
#endif
        if (fd < 0) return {errno, boost::system::system_category()};
        stream_.socket().assign(asio::ip::tcp::v4(), fd, error);
        if (error) {
            ::close(fd);
            return error;
        }
        const asio::ip::tcp::endpoint core(asio::ip::address_v4::loopback(),
                                           static_cast<unsigned short>(port));
        return run([&](auto done) { stream_.async_connect(core, done); });
    }

    beast::error_code send(Request& request) {
        return run([&](auto done) { http::async_write(stream_, request, done); });
    }

    // Reads the answer into parser, the time limit renewed with every piece that comes; status is the
    // answer's as soon as its head is in.
    beast::error_code receive(AnswerParser& parser, int64_t* status) {
        beast::basic_flat_buffer<WipingAllocator<char>> buffer;
        while (!parser.is_done()) {
            const beast::error_code error =
                run([&](auto done) { http::async_read_some(stream_, buffer, parser, done); });
            if (parser.is_header_done()) *status = parser.get().result_int();
            if (error) return error;
        }
        return {};
    }

  private:
    template <typename Start>
    beast::error_code run(const Start& start) {
        stream_.expires_at(std::min(Clock::now() + kQuietLimit, deadline_));
        beast::error_code result;
        start([&result](beast::error_code error, auto&&...) { result = error; });
        context_.restart();
        context_.run();
        return result;
    }

    asio::io_context context_{1};
    beast::tcp_stream stream_;
    const Clock::time_point deadline_ = Clock::now() + kExchangeLimit;
};

// Letters, marks and numbers stay; every other character becomes %XX for each of its UTF-8 bytes.
QString percentEncoded(const QString& text) {
    QString encoded;
    for (const uint codePoint : text.toUcs4()) {
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoint), 1);
        if (QChar::isLetterOrNumber(codePoint) || QChar::isMark(codePoint)) {
            encoded += character;
            continue;
        }
        for (const char byte : character.toUtf8()) {
            encoded += QStringLiteral("%%1")
                           .arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0'))
                           .toUpper();
        }
    }
    return encoded;
}

}  // namespace

std::optional<QJsonObject> LoopbackClient::getJSON(const QString& path, int64_t* status,
                                                   std::optional<LoopbackError>* error) const {
    return requestJSON(QStringLiteral("GET"), path, std::nullopt, false, status, error);
}

std::optional<QJsonObject> LoopbackClient::requestJSON(const QString& method, const QString& path,
                                                       const std::optional<QJsonObject>& body,
                                                       bool withSessionToken, int64_t* status,
                                                       std::optional<LoopbackError>* error) const {
    const QByteArray methodName = method.toUtf8();
    const QByteArray target = path.toUtf8();
    Request request;
    request.method_string(std::string_view(methodName.constData(), methodName.size()));
    request.target(std::string_view(target.constData(), target.size()));
    request.version(11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_.load()));
    request.set(http::field::accept, "*/*");
    if (body) {
        request.set(http::field::content_type, "application/json");
        request.body() = QJsonDocument(*body).toJson(QJsonDocument::Compact).toStdString();
        request.content_length(request.body().size());
    }
    if (withSessionToken) {
        // Read in place: the field's storage is the token's only copy.
        sessionToken_.read([&request](const SecretBytes& token) {
            if (token.size() > 0) request.set("X-Pelmora-Session", token.text());
        });
    }

    // The exchange's time limits bound this call, so it runs on the calling thread.
    Exchange exchange;
    AnswerParser parser;
    int64_t answerStatus = 0;
    parser.body_limit(static_cast<uint64_t>(kMaxAnswerSize));
    beast::error_code failure = exchange.connect(port_.load());
    if (!failure) failure = exchange.send(request);
    if (!failure) failure = exchange.receive(parser, &answerStatus);
    if (status) *status = answerStatus;
    if (error) *error = failure ? std::optional(LoopbackError{errorCode(failure)}) : std::nullopt;
    if (failure) return std::nullopt;
    const auto& answer = parser.get().body();
    return PLAnswerObject(QByteArrayView(answer.data(), static_cast<qsizetype>(answer.size())));
}

QString PLPagePath() {
    const QString bundleVersion = buildVersion();
    if (bundleVersion.isEmpty()) return QStringLiteral("/");
    return QStringLiteral("/?v=") + percentEncoded(bundleVersion);
}

QString CoreLink::controlCenterURL() const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(QString::number(port()), PLPagePath());
}

QString PLOpeningOrigin(int64_t port) {
    std::array<unsigned char, 16> label{};
    arc4random_buf(label.data(), label.size());
    return QStringLiteral("http://%1.localhost:%2")
        .arg(QString::fromStdString(PLToHex(label)), QString::number(port));
}

SecretText CoreLink::controlCenterURLWithCode(const SecretText& code) const {
    const QString address = PLOpeningOrigin(port()) + PLPagePath() + QStringLiteral("#pelmora-code=");
    // Sized whole before the code goes in, so that no buffer it grows out of keeps the code.
    QString url;
    url.reserve(address.size() + code.text().size());
    url += address;
    url += code.text();
    return SecretText(std::move(url));
}
