#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>

#include "support/host_bundle.h"

// How a run of the provisioning command ended, and what it wrote.
struct PelmoRun {
    int status = -1;
    std::string output;
    std::string error;
};

// Runs the build's pelmo with arguments, with the bundle's home and XDG folders, and input written to
// its standard input.
PelmoRun runPelmo(const HostBundle& bundle, const QByteArray& input,
                  const QStringList& arguments = {QStringLiteral("provision")});
// Where pelmo keeps the credential for a bundle's home, as the runner's data folder there says.
QString credentialFolderIn(const HostBundle& bundle);
QString credentialFileIn(const HostBundle& bundle);
// Whether the credential stored for the bundle's home is a record whose hash takes passphrase.
bool storedCredentialTakes(const HostBundle& bundle, const QByteArray& passphrase);
