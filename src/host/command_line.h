#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

// The host's one option: --help, --version, --sign-in-link or --set-up-write-access, when exactly one of
// them is among the arguments. Every other argument is not read: the system and session managers pass their
// own
// (-psn_0_…, -session …), a typo names nothing, and the start goes on as without them.
std::optional<std::string_view> PLHostOption(int argc, char** argv);

// Answers what the host's own command line asks before anything else starts: no application object,
// no display, no reopen of a running host. --help or --version prints its answer (status 0); an
// interactive host with no display to show itself on says so (status 69). None when the host should go
// on starting (--sign-in-link and --set-up-write-access are answered before, by the host itself).
std::optional<int> PLAnswerCommandLine(int argc, char** argv, bool interactive);

// Writes text to stream at once, for a terminal that reads it before the process ends; status, to return.
int PLAnswer(FILE* stream, std::string_view text, int status);
