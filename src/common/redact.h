#pragma once

#include <QString>

// Masks credential-like values ("token=…", "\"password\": \"…\"") in text from outside the host.
QString PLRedact(const QString& text);
