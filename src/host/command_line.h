#pragma once

#include <cstdio>
#include <optional>
#include <string>

// Answers what the host's own command line asks before anything else starts: no application object,
// no display, no reopen of a running host. --help and --version print their answer (status 0); any
// other argument is refused (status 64); an interactive host with no display to show itself on says
// so (status 69). None when the host should go on starting.
std::optional<int> PLAnswerCommandLine(int argc, char** argv, bool interactive);

// Writes text to stream at once, for a terminal that reads it before the process ends; status, to return.
int PLAnswer(FILE* stream, const std::string& text, int status);
