#pragma once

// The Control Center page that the browser opens at "/". It takes the session code from the address's
// fragment (which the browser never sends) and removes it from the address bar and history.
extern const char kControlCenterPage[];
