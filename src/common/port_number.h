#pragma once

#include <string_view>

// A TCP port written as 1 to 5 decimal digits, from 1 to 65535; nothing else (no sign, no spaces).
inline bool parsePortNumber(std::string_view text, long* port) {
    if (text.empty() || text.size() > 5) return false;
    long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    *port = value;
    return value >= 1 && value <= 65535;
}
