#include "support/provisioning_command.h"

#include <QFile>

PelmoRun runPelmo(const HostBundle& bundle, const QByteArray& input, const QStringList& arguments) {
    const QString inputPath = bundle.root() + "/pelmo-input";
    QFile inputFile(inputPath);
    PelmoRun run;
    if (!inputFile.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        inputFile.write(input) != input.size()) {
        run.error = "cannot write the input file";
        return run;
    }
    inputFile.close();
    ChildOptions options;
    // The shell only redirects standard input, then becomes pelmo.
    options.executable = "/bin/sh";
    options.arguments = {"-c", "input=$1; shift; exec \"$0\" \"$@\" <\"$input\"",
                         PELMORA_BUILD_BUNDLE "/Contents/MacOS/pelmo", inputPath.toStdString()};
    for (const QString& argument : arguments) options.arguments.push_back(argument.toStdString());
    for (const QString& entry : headlessEnvironment(bundle))
        options.environment.push_back(entry.toStdString());
    options.output = ChildOptions::Stream::pipe;
    options.error = ChildOptions::Stream::pipe;
    const std::shared_ptr<ChildProcess> child = ChildProcess::launch(options, nullptr, &run.error);
    if (child) {
        child->readOutputs(&run.output, &run.error);
        run.status = child->waitUntilExit();
    }
    QFile::remove(inputPath);
    return run;
}

QString credentialFolderIn(const HostBundle& bundle) {
    return bundle.home() + "/.local/share/pelmora/credentials";
}

QString credentialFileIn(const HostBundle& bundle) {
    return credentialFolderIn(bundle) + "/write-access";
}
