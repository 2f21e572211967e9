#pragma once

#include <QByteArrayView>
#include <QString>

// What the host takes from the provisioning command's output, which comes from outside the host.

// The fingerprint in the provisioning command's output: the "fingerprint" member of one JSON object, in
// its JSON form when it is not a string; "unknown" when there is no such member.
QString PLFingerprintIn(QByteArrayView output);
