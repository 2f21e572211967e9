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
