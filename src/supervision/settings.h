#pragma once

#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

// The runner's key=value lines: the key is what stands before the first "=", nothing is trimmed,
// lines without "=" are skipped and a later line wins over an earlier one.
QMap<QString, QString> PLParseSettings(const QString& output);

// The leading base-10 integer of text: white space skipped, an optional sign, digits up to the first
// non-digit; 0 when there are none.
int64_t PLLeadingInteger(const QString& text);

// The leading integer of an environment variable when it lies from minimum to maximum; the fallback
// otherwise (unset, empty, out of range, not a number).
int64_t PLIntegerFromEnvironment(const char* name, int64_t fallback, int64_t minimum, int64_t maximum);

// Whole seconds from an environment variable, when it holds a leading integer from 1 to maximum;
// the fallback otherwise (unset, empty, out of range, not a number).
int64_t PLSecondsFromEnvironment(const char* name, int64_t fallback, int64_t maximum);
