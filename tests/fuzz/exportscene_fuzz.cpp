// The export's conversion on arbitrary model blocks: a block the plug-in's
// reader accepts becomes a scene object list, every object goes through the
// converters and every texture record through the image extractor (at a
// small size), without threads or files. Nothing may crash or leak.
#include "exportcontext.h"
#include "exportrun.h"
#include "materialnode.h"
#include "propertyfile.h"
#include "sceneconversion.h"
#include "speechnode.h"
#include "zentraapp.h"

#include "smmemorystream.h"
#include "smreport.h"
#include "smscene.h"
#include "smsolhandler.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

class CSilentSink : public SMReportSink
{
  public:
    SMReportAnswer Report(const SMReportMessage &message) override { return message.DefaultAnswer; }
};

class CHost : public CExtractHost
{
  public:
    CMaterialNode *FindMaterial(const std::string &name) override { return Find(name); }
    // Like the dialog, the add answers a material of that name when there is one.
    CMaterialNode *Find(const std::string &name)
    {
        for (auto &material : Materials)
            if (material->GetName() == name)
                return material.get();
        return nullptr;
    }
    CMaterialNode *AddMaterial(const CMaterialNode &record) override
    {
        if (CMaterialNode *found = Find(record.GetName()))
            return found;
        Materials.push_back(std::make_unique<CMaterialNode>());
        Materials.back()->SetName(record.GetName().c_str());
        return Materials.back().get();
    }
    void PostTextureInfo(CTextureInfo *record) override { Textures.emplace_back(record); }
    std::vector<std::unique_ptr<CMaterialNode>> Materials;
    std::vector<std::unique_ptr<CTextureInfo>> Textures;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    static CSilentSink sink;
    SMSetReportSink(&sink);
    SMMemoryStream stream;
    stream.Write(data, static_cast<int32_t>(size));
    stream.FPosition = 0;
    SMScene scene;
    SMSOLHandler handler(SMSOLVariant::PlugIn);
    if (handler.LoadFromStream(&stream, &scene) != SM_OK)
        return 0;
    CZentraApp &app = ZentraApp();
    app.InitInstance();
    std::vector<CObjectConverter *> converters;
    for (int32_t i = 0; i < app.GetConverterCount(); ++i)
        converters.push_back(app.GetConverter(i));
    CExportContext job;
    std::unique_ptr<CSceneObjectList> list = BuildSceneObjectList(scene, job);
    CHost host;
    CExtractContext context;
    context.FHost = &host;
    context.FScene = &scene;
    context.FExport = &job;
    CPropertyFile properties;
    for (int32_t i = 0; i < list->GetCount(); ++i)
        delete ConvertSceneObject(converters, context, *list, *list->Get(i), properties);
    for (auto &record : host.Textures) {
        ApplyTextureSettings(*record, nullptr);
        // Small targets keep the image coders quick; the resampler still
        // sees every source size.
        record->SetTargetWidth(record->GetTargetWidth() > 16 ? 16 : record->GetTargetWidth());
        record->SetTargetHeight(record->GetTargetHeight() > 16 ? 16 : record->GetTargetHeight());
        delete CreateImageNode(*record);
    }
    return 0;
}
