#pragma once

#include <QMap>
#include <QString>

#include <string>
#include <vector>

// "KEY=value" entries of an environment map, as a child process takes them.
std::vector<std::string> PLEnvironmentEntries(const QMap<QString, QString>& environment);
