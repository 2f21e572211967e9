#pragma once

#include <QString>

// The runner's error text as the host shows it.
struct PLRunnerMessage {
    QString title;
    QString message;
};

// The first line of text, without one leading "Pelmora: ", is the title and the lines after it are the
// message; white space around the whole text is dropped.
PLRunnerMessage PLSplitRunnerMessage(const QString& text);

// At most what a window and a terminal show well: the title's first 200 characters, the message's first
// 40 lines and 4000 characters. A runner that floods its standard error must not become megabytes of
// headline and detail. What was cut ends in "…".
PLRunnerMessage PLShortenRunnerMessage(PLRunnerMessage shown);
