#pragma once

#include "common/wipe_secret.h"

#include <cstdio>
#include <optional>
#include <string>

// Asks for a passphrase on a terminal: the prompt goes to prompts, the answer is read from the terminal
// on descriptor input without echo, a line at a time. Ctrl+C or Ctrl+D on an empty line gives up. When
// input is no terminal (a pipe, for scripts), its next line is the answer. None, with a short lower-case
// reason, when nothing was answered. The bytes read wipe themselves; only the returned text holds them.
std::optional<SecretText> PLAskForPassphrase(int input, FILE* prompts, const char* prompt,
                                             std::string* reason);
