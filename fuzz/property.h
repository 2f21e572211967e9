#pragma once

#include <cstdio>
#include <cstdlib>

// A property of the code under test that failed: the run ends as a crash, so that libFuzzer keeps the
// input and the corpus driver fails its test.
inline void require(bool holds, const char* property) {
    if (holds) return;
    static_cast<void>(std::fprintf(stderr, "property failed: %s\n", property));
    std::abort();
}
