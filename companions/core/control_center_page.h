#pragma once

#include <string_view>

// The Control Center page that the browser opens at "/". It takes the session code from the address's
// fragment (which the browser never sends), removes it from the address bar and history, redeems it for
// a page session that only the tab holds, and then shows the core's status and settings. Its web files
// are in page/; the build embeds them here.

// The whole document, with its style sheet inline.
extern const std::string_view kControlCenterDocument;
// The style sheet exactly as it stands inline; the core lists its hash in its Content-Security-Policy.
extern const std::string_view kControlCenterStyle;
// The page's module script, served at /control-center.js: the page with what it says, which the build
// put inside it.
extern const std::string_view kControlCenterScript;
