#pragma once

// Creates the file at path and closes it, so that a bench waiting for it wakes at once; posted as the
// first thing the event loop runs, it marks the loop's first pass.
void reportFirstPass(const char* path);
