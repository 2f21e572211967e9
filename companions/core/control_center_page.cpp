#include "control_center_page.h"

const char kControlCenterPage[] = R"PAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="referrer" content="no-referrer">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Pelmora Control Center</title>
<style>
  body { font-family: system-ui, sans-serif; margin: 3rem auto; max-width: 40rem; color: #1a202c; }
  h1 { font-size: 1.6rem; }
  #status { color: #4a5568; }
</style>
</head>
<body>
<h1>Pelmora Control Center</h1>
<p id="status">Connecting to Pelmora Core…<br>Pelmora Core に接続しています…</p>
<script>
  (function () {
    var match = /(?:^#|&)pelmora-code=([0-9a-fA-F]{64})(?:&|$)/.exec(window.location.hash);
    // The code stays in this page only: out of the address bar, the history and any later request.
    if (window.location.hash) {
      history.replaceState(null, "", window.location.pathname + window.location.search);
    }
    var status = document.getElementById("status");
    status.dataset.session = match ? "received" : "missing";
    if (!match) {
      status.textContent = "Open the Control Center from the Pelmora app. / Pelmora アプリからコントロールセンターを開いてください。";
    }
  })();
</script>
</body>
</html>
)PAGE";
