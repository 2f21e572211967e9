#include "supervision/runner.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>

namespace {

bool has(const std::vector<std::string>& environment, const std::string& entry) {
    return std::find(environment.begin(), environment.end(), entry) != environment.end();
}

bool names(const std::vector<std::string>& environment, const std::string& variable) {
    return std::any_of(environment.begin(), environment.end(),
                       [&](const std::string& entry) { return entry.starts_with(variable + "="); });
}

// The core learns that the host that started it has no window, for the page to name the commands that
// stand in for the window's buttons; the runner itself always runs without one.
TEST(RunnerEnvironment, TellsTheCoreOnlyWhetherItsHostIsHeadless) {
    struct Case {
        const char* headless;  // the host's PELMORA_HEADLESS, or none
        const char* mode;
        bool told;
    };
    const Case cases[] = {
        {"1", "core", true},      {"yes", "core", true},   {"", "core", false},
        {nullptr, "core", false}, {"1", "prepare", false},
    };
    // A value the host's own environment carries is never passed on as it is.
    setenv("PELMORA_HOST_HEADLESS", "planted", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.headless ? c.headless : "(none)") + " " + c.mode);
        if (c.headless) {
            setenv("PELMORA_HEADLESS", c.headless, 1);
        } else {
            unsetenv("PELMORA_HEADLESS");
        }
        const std::vector<std::string> environment = PLRunnerEnvironment(QString::fromLatin1(c.mode));
        EXPECT_EQ(has(environment, "PELMORA_HOST_HEADLESS=1"), c.told);
        EXPECT_EQ(names(environment, "PELMORA_HOST_HEADLESS"), c.told);
        EXPECT_TRUE(has(environment, "PELMORA_HEADLESS=1"));
    }
    unsetenv("PELMORA_HOST_HEADLESS");
    unsetenv("PELMORA_HEADLESS");
}

}  // namespace
