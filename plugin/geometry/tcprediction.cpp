/*
 * Looks up stage progress, giving 0 percent and status 4 for an empty table.
 */
#include "tcprediction.h"

int32_t TCProgressCounter::Percentage(float &percent) const
{
    if (Table.empty()) {
        percent = 0.0f;
        return 4;
    }
    if (FSteps < Table.size()) {
        percent = Table[FSteps];
        return 0;
    }
    percent = 100.0f;
    return 4;
}
