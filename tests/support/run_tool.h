#pragma once

#include <QStringList>

#include <string>
#include <vector>

// How a run of a tool ended, and what it wrote.
struct ToolRun {
    int status = -1;
    std::string output;
    std::string error;
};

// Runs program, found in PATH, to its end with this process's environment; entries of
// extraEnvironment replace the ones of the same name ("KEY=value") or remove them ("KEY").
ToolRun runTool(const std::string& program, const std::vector<std::string>& arguments,
                const QStringList& extraEnvironment = {});
