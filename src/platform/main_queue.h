#pragma once

#include <functional>

// The main thread's queue: steps posted here run on the event loop, one at a time, in posting order.
void postToMain(std::function<void()> step);
// Runs step on the main thread about delaySeconds from now.
void postToMainAfter(double delaySeconds, std::function<void()> step);
