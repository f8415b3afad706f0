#include "exportcontext.h"

#include "speechnode.h"

#include "smsound.h"
#include "smspeechscript.h"

CExportContext::CExportContext() = default;

CExportContext::~CExportContext()
{
    SetSpeech(nullptr, nullptr);
}

void CExportContext::SetSpeech(std::unique_ptr<CSpeechNode> node, const SMAudioClip *clip)
{
    // The writer hangs the node into the world only while it writes; a
    // node still hanging there must not be deleted with the world too.
    if (FSpeechNode)
        FSpeechNode->Detach();
    FSpeechNode = std::move(node);
    FSpeechClip = clip;
}

bool CExportContext::GetSpeechSound(CExportSpeechSound &sound) const
{
    SMSound *samples = FSpeechClip ? FSpeechClip->GetSound() : nullptr;
    if (!samples)
        return false;
    sound.Channels = static_cast<uint16_t>(samples->GetChannels());
    sound.BytesPerSample = static_cast<uint16_t>(samples->GetBitsPerSample() / 8);
    sound.SampleRate = static_cast<uint32_t>(samples->GetSampleRate());
    sound.Data = samples->GetData();
    sound.Size = samples->GetDataSize() > 0 ? static_cast<uint32_t>(samples->GetDataSize()) : 0;
    return true;
}
