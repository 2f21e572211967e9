#pragma once

#include <string_view>

// The Control Center page that the browser opens at "/". It takes the session code from the address's
// fragment (which the browser never sends), removes it from the address bar and history, redeems it for
// a session cookie and then shows the core's status and settings. Its web files are in page/; the build
// embeds them here.

// The whole document, with its style sheet and script inline.
extern const std::string_view kControlCenterDocument;
// The style sheet and the script exactly as they stand inline; the core lists their hashes in its
// Content-Security-Policy.
extern const std::string_view kControlCenterStyle;
extern const std::string_view kControlCenterScript;
