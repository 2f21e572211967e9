#include "provisioning/passphrase_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/strict_utf8.h"

namespace {

// No passphrase that pelmo takes is longer; a line past it is refused rather than cut.
constexpr size_t kLongestLine = 4096;

enum class LineEnd { answered, gaveUp, tooLong, failed };

// One byte at a time, so that nothing past the line's end is taken from the descriptor.
LineEnd readLine(int input, const termios* terminal, std::vector<char>* line) {
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(input, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LineEnd::failed;
        if (n == 0) return line->empty() ? LineEnd::gaveUp : LineEnd::answered;
        if (byte == '\n' || byte == '\r') return LineEnd::answered;
        if (terminal != nullptr) {
            if (byte == static_cast<char>(terminal->c_cc[VINTR])) return LineEnd::gaveUp;
            if (byte == static_cast<char>(terminal->c_cc[VEOF])) {
                if (line->empty()) return LineEnd::gaveUp;
                continue;
            }
            if (byte == static_cast<char>(terminal->c_cc[VERASE]) || byte == '\b') {
                // Takes away the last character, with every byte it has in UTF-8.
                while (!line->empty() && (static_cast<unsigned char>(line->back()) & 0xC0) == 0x80)
                    line->pop_back();
                if (!line->empty()) line->pop_back();
                continue;
            }
        }
        if (line->size() == kLongestLine) return LineEnd::tooLong;
        line->push_back(byte);
    }
}

}  // namespace

std::optional<QString> PLAskForPassphrase(int input, FILE* prompts, const char* prompt, std::string* reason) {
    termios saved{};
    const bool terminal = ::isatty(input) == 1 && ::tcgetattr(input, &saved) == 0;
    if (terminal) {
        // Without echo, and without the terminal's own line editing and signals: Ctrl+C is read as a byte
        // and gives up here, so the terminal is never left without echo.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
        quiet.c_cc[VMIN] = 1;
        quiet.c_cc[VTIME] = 0;
        // What was typed before, and shown, is dropped.
        if (::tcsetattr(input, TCSAFLUSH, &quiet) != 0) {
            *reason = "the terminal's echo cannot be turned off";
            return std::nullopt;
        }
    }
    // Asked only once the echo is off, so that nothing typed at the prompt is shown or dropped.
    static_cast<void>(std::fputs(prompt, prompts));
    static_cast<void>(std::fflush(prompts));
    // Reserved up front so that the bytes are never copied to a buffer left unwiped.
    std::vector<char> line;
    line.reserve(kLongestLine);
    const LineEnd end = readLine(input, terminal ? &saved : nullptr, &line);
    if (terminal) {
        static_cast<void>(::tcsetattr(input, TCSANOW, &saved));
        static_cast<void>(std::fputs("\n", prompts));
        static_cast<void>(std::fflush(prompts));
    }
    std::optional<QString> text;
    switch (end) {
        case LineEnd::answered:
            text =
                decodeUtf8Strictly(QByteArray::fromRawData(line.data(), static_cast<qsizetype>(line.size())));
            if (!text) *reason = "the passphrase is not UTF-8 text";
            break;
        case LineEnd::gaveUp:
            *reason = "no passphrase was given";
            break;
        case LineEnd::tooLong:
            *reason = "the passphrase is longer than 4096 bytes";
            break;
        case LineEnd::failed:
            *reason = "the passphrase could not be read";
            break;
    }
    ::explicit_bzero(line.data(), line.capacity());
    return text;
}
