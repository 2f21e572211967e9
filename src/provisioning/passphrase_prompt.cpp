#include "provisioning/passphrase_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "common/strict_utf8.h"

namespace {

// No passphrase that pelmo takes is longer; a line past it is refused rather than cut.
constexpr size_t kLongestLine = 4096;

enum class LineEnd { answered, gaveUp, tooLong, failed };

// One byte at a time, so that nothing past the line's end is taken from the descriptor.
LineEnd readLine(int input, const termios* terminal, SecretBytes* line) {
    for (;;) {
        char byte = 0;
        const ssize_t n = ::read(input, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LineEnd::failed;
        if (n == 0) return line->size() == 0 ? LineEnd::gaveUp : LineEnd::answered;
        if (byte == '\n' || byte == '\r') return LineEnd::answered;
        if (terminal != nullptr) {
            if (byte == static_cast<char>(terminal->c_cc[VINTR])) return LineEnd::gaveUp;
            if (byte == static_cast<char>(terminal->c_cc[VEOF])) {
                if (line->size() == 0) return LineEnd::gaveUp;
                continue;
            }
            if (byte == static_cast<char>(terminal->c_cc[VERASE]) || byte == '\b') {
                // Takes away the last character, with every byte it has in UTF-8.
                size_t size = line->size();
                while (size > 0 && (line->data()[size - 1] & 0xC0) == 0x80) --size;
                line->resize(size > 0 ? size - 1 : 0);
                continue;
            }
        }
        if (line->size() == kLongestLine) return LineEnd::tooLong;
        line->append(static_cast<unsigned char>(byte));
    }
}

}  // namespace

std::optional<SecretText> PLAskForPassphrase(int input, FILE* prompts, const char* prompt,
                                             std::string* reason) {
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
    SecretBytes line;
    const LineEnd end = readLine(input, terminal ? &saved : nullptr, &line);
    if (terminal) {
        static_cast<void>(::tcsetattr(input, TCSANOW, &saved));
        static_cast<void>(std::fputs("\n", prompts));
        static_cast<void>(std::fflush(prompts));
    }
    std::optional<SecretText> text;
    switch (end) {
        case LineEnd::answered:
            if (std::optional<QString> decoded = decodeUtf8Strictly(
                    QByteArray::fromRawData(line.text().data(), static_cast<qsizetype>(line.size())))) {
                text.emplace(std::move(*decoded));
            } else {
                *reason = "the passphrase is not UTF-8 text";
            }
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
    return text;
}
