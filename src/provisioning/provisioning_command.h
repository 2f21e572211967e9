#pragma once

#include <QString>

// What a run of `pelmo provision` came to.
struct ProvisioningOutcome {
    // The command could not be started; why, and nothing else is set.
    QString launchError;
    int status = 0;
    // The fingerprint of the credential stored, when the status is 0.
    QString fingerprint;
    // Standard error as text, with the command's "PROVISIONING REFUSED:" marker removed.
    QString refusal;
    // The command wrote more than the host keeps of it.
    bool outputCut = false;
};

// Runs the provisioning command of the bundle at bundlePath with secret on its standard input, to its
// end. Blocks; the one copy of the secret's bytes made here is wiped.
ProvisioningOutcome PLRunProvisioningCommand(const QString& bundlePath, const QString& secret);
