#include <QJsonDocument>

#include <array>

#include <curl/curl.h>
#include <stdlib.h>
#include <sys/socket.h>

#include "service/loopback.h"

#include "platform/bundle.h"
#include "service/answers.h"

namespace {

// libcurl's process-wide set-up, done once before the first handle.
bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Keeps the answer's body up to the limit; a short count makes libcurl end the transfer.
size_t collect(char* data, size_t size, size_t count, void* context) {
    auto* body = static_cast<QByteArray*>(context);
    const size_t length = size * count;
    if (static_cast<size_t>(body->size()) + length > static_cast<size_t>(kMaxAnswerSize)) return 0;
    body->append(data, static_cast<qsizetype>(length));
    return length;
}

int errorCode(CURLcode result) {
    switch (result) {
        case CURLE_COULDNT_CONNECT:
            return kCannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT:
            return kTimedOut;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return kConnectionLost;
        case CURLE_WRITE_ERROR:  // only collect() refuses a write
            return kAnswerTooLarge;
        default:
            return kUnknownLoopbackError;
    }
}

// The request's socket, close-on-exec from birth like every descriptor of the host.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
#ifdef SOCK_CLOEXEC
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#else
    // Spawns on this system pass on only the descriptors that they name.
    return ::socket(address->family, address->socktype, address->protocol);
#endif
}

// The request's own headers, freed with the request.
struct Headers {
    curl_slist* list = nullptr;
    Headers() = default;
    Headers(const Headers&) = delete;
    Headers& operator=(const Headers&) = delete;
    ~Headers() { curl_slist_free_all(list); }
    void add(const QByteArray& line) {
        if (curl_slist* longer = curl_slist_append(list, line.constData())) list = longer;
    }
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

CurlHandle LoopbackClient::newHandle() {
    CurlHandle curl;
    if (!curlReady()) return curl;
    curl.handle = {curl_easy_init(), curl_easy_cleanup};
    CURL* handle = curl.handle.get();
    if (!handle) return curl;
    const CURLcode results[] = {
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http"),
        curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)),
        // Whatever http_proxy or all_proxy say, the request goes straight to 127.0.0.1.
        curl_easy_setopt(handle, CURLOPT_PROXY, ""),
        curl_easy_setopt(handle, CURLOPT_NOPROXY, "*"),
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L),
        curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L),
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, openSocket),
        // Less than a byte a second for 2 s counts as no data; with 3 s for the whole transfer a
        // caller never waits more than about 3 s, whatever the program on the port does.
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 2000L),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L),
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 2L),
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 3000L),
    };
    for (const CURLcode result : results) {
        if (result != CURLE_OK) curl.handle.reset();
    }
    return curl;
}

std::optional<QJsonObject> LoopbackClient::getJSON(const QString& path, int64_t* status,
                                                   std::optional<LoopbackError>* error) const {
    return requestJSON(QStringLiteral("GET"), path, std::nullopt, false, status, error);
}

std::optional<QJsonObject> LoopbackClient::requestJSON(const QString& method, const QString& path,
                                                       const std::optional<QJsonObject>& body,
                                                       bool withSessionToken, int64_t* status,
                                                       std::optional<LoopbackError>* error) const {
    if (status) *status = 0;
    if (error) error->reset();
    const CurlHandle request = newHandle();
    CURL* handle = request.handle.get();
    if (!handle) {
        if (error) *error = LoopbackError{kUnknownLoopbackError};
        return std::nullopt;
    }

    const QByteArray url =
        (QStringLiteral("http://127.0.0.1:") + QString::number(port_.load()) + path).toUtf8();
    const QByteArray methodName = method.toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, url.constData());
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, methodName.constData());

    Headers headers;
    QByteArray payload;
    if (body) {
        payload = QJsonDocument(*body).toJson(QJsonDocument::Compact);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload.constData());
        headers.add("Content-Type: application/json");
    }
    if (withSessionToken) {
        const QString token = sessionToken_.get();
        if (!token.isEmpty()) headers.add("X-Pelmora-Session: " + token.toLatin1());
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);

    QByteArray answer;
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);

    // The handle's time-outs bound this call, so it runs on the calling thread.
    const CURLcode result = curl_easy_perform(handle);
    long answerStatus = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answerStatus);
    if (status) *status = answerStatus;
    if (result != CURLE_OK) {
        if (error) *error = LoopbackError{errorCode(result)};
        return std::nullopt;
    }
    return PLAnswerObject(answer);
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
        .arg(QString::fromLatin1(
                 QByteArray(reinterpret_cast<const char*>(label.data()), label.size()).toHex()),
             QString::number(port));
}

QString CoreLink::controlCenterURLWithCode(const QString& code) const {
    return PLOpeningOrigin(port()) + PLPagePath() + QStringLiteral("#pelmora-code=") + code;
}
