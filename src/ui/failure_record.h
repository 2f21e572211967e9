#pragma once

#include <QString>

#include <cstdint>

// The last failure: kept until the next one, never cleared.
struct FailureRecord {
    int32_t status = 0;
    QString title;
    QString message;
};
