/*
 * Runs a command-line tool with an adjusted copy of this process's environment and collects its
 * output and exit status.
 */
#include "support/run_tool.h"

#include <QProcessEnvironment>

#include <cstdint>

#include "platform/child_process.h"

ToolRun runTool(const std::string& program, const std::vector<std::string>& arguments,
                const QStringList& extraEnvironment) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : extraEnvironment) {
        if (entry.contains('=')) {
            // Only the first = separates: A=b=c sets A to b=c, and A= sets A to an empty value.
            environment.insert(entry.section('=', 0, 0), entry.section('=', 1));
        } else {
            environment.remove(entry);
        }
    }
    ChildOptions options;
    options.executable = program;
    options.searchPath = true;
    options.arguments = arguments;
    for (const QString& entry : environment.toStringList())
        options.environment.push_back(entry.toStdString());
    options.output = ChildOptions::Stream::pipe;
    options.error = ChildOptions::Stream::pipe;
    // A test's own tools: all they print is kept, however much.
    options.outputLimit = SIZE_MAX;
    ToolRun run;
    std::string launchError;
    const auto child = ChildProcess::launch(options, nullptr, &launchError);
    if (!child) {
        // A tool that did not start leaves status at -1.
        run.error = launchError;
        return run;
    }
    // Both pipes are read before the wait, since a child that fills a pipe nobody reads would
    // never exit.
    child->readOutputs(&run.output, &run.error);
    run.status = child->waitUntilExit();
    return run;
}
