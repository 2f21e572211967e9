#pragma once

// The one line that an interactive start without a display answers, before it ends with 69: it names
// the way to run without one.
inline constexpr char kNoDisplayAnswer[] =
    "pelmora-host: there is no display to show Pelmora on; PELMORA_HEADLESS=1 runs it without one. / "
    "Pelmora を表示するディスプレイがありません。PELMORA_HEADLESS=1 "
    "を付けるとディスプレイなしで動作します。\n";
