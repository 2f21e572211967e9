/*
 * Runs pelmo against a bundle's home and checks the credential stored there. The input goes
 * through a pipe and both outputs are collected, then the exit status; storedCredentialTakes reads
 * the credential file and tries a passphrase on its hash.
 */
#include "support/provisioning_command.h"

#include <sodium.h>

#include "common/credential_record.h"
#include "support/file_facts.h"

PelmoRun runPelmo(const HostBundle& bundle, const QByteArray& input, const QStringList& arguments) {
    ChildOptions options;
    options.executable = PELMORA_BUILD_BUNDLE "/Contents/MacOS/pelmo";
    for (const QString& argument : arguments) options.arguments.push_back(argument.toStdString());
    for (const QString& entry : headlessEnvironment(bundle))
        options.environment.push_back(entry.toStdString());
    options.input = ChildOptions::Stream::pipe;
    options.output = ChildOptions::Stream::pipe;
    options.error = ChildOptions::Stream::pipe;
    PelmoRun run;
    const std::shared_ptr<ChildProcess> child = ChildProcess::launch(options, nullptr, &run.error);
    // Without a child the status stays -1, and run.error holds what launch reported.
    if (child) {
        static_cast<void>(child->exchange(input, &run.output, &run.error));
        run.status = child->waitUntilExit();
    }
    return run;
}

QString credentialFolderIn(const HostBundle& bundle) {
    return bundle.home() + "/.local/share/pelmora/credentials";
}

QString credentialFileIn(const HostBundle& bundle) {
    return credentialFolderIn(bundle) + "/write-access";
}

bool storedCredentialTakes(const HostBundle& bundle, const QByteArray& passphrase) {
    CredentialRecord record;
    // sodium_init gives 1 when it has run before, so only a negative result is a failure; a record
    // that does not parse counts as no match.
    if (sodium_init() < 0 || !parseCredentialRecord(readAll(credentialFileIn(bundle)), &record)) return false;
    return crypto_pwhash_str_verify(record.hash.c_str(), passphrase.constData(),
                                    static_cast<unsigned long long>(passphrase.size())) == 0;
}
