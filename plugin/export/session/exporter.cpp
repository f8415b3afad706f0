/*
 * Keeps the texts of one export and words the notice about a speech sound that has to be
 * converted. A null given to a setter keeps the earlier text, while an empty string replaces it.
 */
#include "exporter.h"

#include "exportsound.h"
#include "propertyfile.h"
#include "worldcontainer.h"

std::string SpeechChannelText(int32_t channels)
{
    if (channels == 1)
        return "mono";
    if (channels == 2)
        return "stereo";
    return std::to_string(channels) + " channels";
}

std::string SpeechConversionNotice(uint32_t sourceRate, int32_t sourceChannels)
{
    return "The speech sound is " + std::to_string(sourceRate) + " Hz " + SpeechChannelText(sourceChannels) +
           ". The export converts it itself: the speech will be saved at " +
           std::to_string(CExportSoundNode::GetCodedRate()) + " Hz " +
           SpeechChannelText(CExportSoundNode::GetCodedChannels()) + ".";
}

CZentraExporter::CZentraExporter() = default;

// Defined here because the header only declares CWorldContainer, and FWorld needs the complete
// type to delete it.
CZentraExporter::~CZentraExporter() = default;

void CZentraExporter::SetOutputPath(const char *text)
{
    if (text)
        FOutputPath = text;
}

void CZentraExporter::SetTitle(const char *text)
{
    if (text)
        FTitle = text;
}

std::string CZentraExporter::GetObjectName() const
{
    // "out/a/b.x" gives "b.x"; a path without a slash comes back whole, one ending in a slash
    // gives an empty name.
    const size_t slash = FOutputPath.find_last_of('/');
    return slash == std::string::npos ? FOutputPath : FOutputPath.substr(slash + 1);
}

void CZentraExporter::SetAuthor(const char *text)
{
    if (text)
        FAuthor = text;
}

void CZentraExporter::SetOrganization(const char *text)
{
    if (text)
        FOrganization = text;
}

std::string CZentraExporter::PropertyFilePath()
{
    return DefaultPropertyFilePath();
}
