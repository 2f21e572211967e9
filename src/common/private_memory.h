#pragma once

// For a process that holds a key, a session code or a passphrase: no core dump is written when it
// crashes, and on Linux no other process of the account may read its memory through /proc or a
// debugger.
void keepMemoryPrivate();
