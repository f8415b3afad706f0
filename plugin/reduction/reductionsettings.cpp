/*
 * Flattens a settings node into plain job values, where a switched-off ratio or limit becomes 0
 * whatever number is stored beside it.
 */
#include "reductionsettings.h"

CReductionSettings::CReductionSettings()
{
    AddTag(ZREDUCTION_TAG_SETTINGS);
}

CReductionJobValues GetReductionJobValues(const CReductionSettings *settings)
{
    CReductionJobValues values;
    if (!settings)
        return values;
    values.Ratio = settings->GetUseRatio() ? settings->GetRatio() : 0.0f;
    values.Limit = settings->GetUseLimit() ? settings->GetLimit() : 0.0f;
    values.Option = settings->GetOption();
    return values;
}
