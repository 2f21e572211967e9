#pragma once

#include <QString>

// The texts for the user name the machine as a Mac. Elsewhere they say "this computer" /
// "このコンピュータ" instead; every text that names the machine passes through here, so all agree.
QString PLMachineWords(QString text);
