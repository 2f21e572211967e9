#pragma once

#include <QString>

#include <memory>

// A transport failure of a loopback request, with the URL-loading code that stands for it.
struct LoopbackError {
    int code = 0;
};

// The code of a refused connection: nothing listens on the port. Callers test this one.
inline constexpr int kCannotConnectToHost = -1004;
// The codes of the other transport failures; callers only tell them apart from the refused one.
inline constexpr int kUnknownLoopbackError = -1;
inline constexpr int kTimedOut = -1001;
inline constexpr int kConnectionLost = -1005;
// The answer's body grew past the limit that a request accepts.
inline constexpr int kAnswerTooLarge = -1103;

// The largest answer body a request takes in: a program on the port must not exhaust the host's memory.
inline constexpr qsizetype kMaxAnswerSize = qsizetype{1024} * 1024;

// One libcurl easy handle with the settings every loopback request shares, cleaned up with it.
struct LoopbackSession {
    std::unique_ptr<void, void (*)(void*)> handle{nullptr, nullptr};
};
