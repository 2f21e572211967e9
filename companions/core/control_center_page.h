#pragma once

#include <string>
#include <string_view>

// The Control Center page that the browser opens at "/". It takes the session code from the address's
// fragment (which the browser never sends), removes it from the address bar and history, redeems it for
// a session cookie and then shows the core's status and settings.

// The page's own style sheet and script, inlined into the document; the core lists their hashes
// in its Content-Security-Policy.
extern const std::string_view kControlCenterStyle;
extern const std::string_view kControlCenterScript;
// The whole document, with the style sheet and the script above inlined exactly as they are.
std::string controlCenterDocument();
