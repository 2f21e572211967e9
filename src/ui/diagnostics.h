#pragma once

#include <QString>

#include "ui/failure_record.h"

// The report for someone helping the user: the version, the last failure and the tails of both logs
// (a null path leaves its log out), with credential-like values masked.
QString PLDiagnostics(const QString& version, const FailureRecord& failure, const QString& hostLogPath,
                      const QString& coreLogPath);
