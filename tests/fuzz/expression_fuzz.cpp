// Arbitrary expression text compiled and evaluated against a small world
// (nodes with float, integer, vector and text properties, a sound with a
// volume): the part before the first newline is the formula, the rest the
// target reference the result is assigned to. A compiled formula with
// tokens always evaluates to a value; the same text set on an expression
// compiles on first use to the same outcome.
#include "expression.h"

#include "movable.h"
#include "property.h"
#include "soundresource.h"
#include "world.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

template <typename T> void AddProperty(CNamedItemList &owner, uint32_t type, const char *name, T value)
{
    auto *property = new CProperty(type);
    property->SetName(name);
    property->SetAll(value);
    CNamedItem *item = property;
    owner.Add(item);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t newline = input.find('\n');
    const std::string formula = input.substr(0, newline);
    const std::string target = newline == std::string::npos ? std::string() : input.substr(newline + 1);

    CWorld world;
    auto *head = new CMovable;
    head->SetName("Head");
    world.AddObject(head, nullptr);
    AddProperty(*head, ZWORLD_VALUE_FLOAT, "Speed", 3.0f);
    AddProperty(*head, ZWORLD_VALUE_INTEGER, "Count", int32_t{0});
    AddProperty(*head, ZWORLD_VALUE_VECTOR, "Pos", CVector3(1, 2, 3));
    AddProperty(*head, ZWORLD_VALUE_TEXT, "Label", "head");
    AddProperty(*head, ZWORLD_VALUE_FLAG, "On", true);
    auto *voice = new CSoundResource("Voice", nullptr);
    world.GetSoundList()->AddSound(voice);
    AddProperty(*voice, ZWORLD_VALUE_FLOAT, "Volume", 0.5f);

    int32_t error = 0;
    std::unique_ptr<CExpression> expression = CompileExpression(&world, formula.c_str(), error);
    if (expression) {
        if (error != ZRUNTIME_EXPRESSION_OK)
            std::abort();
        std::unique_ptr<CProperty> value = EvaluateExpression(expression.get());
        if (!value && expression->GetFirstToken())
            std::abort();
        expression->SetTargetReference(target.c_str());
        expression->AssignResult(value.get());
    } else if (error == ZRUNTIME_EXPRESSION_OK) {
        std::abort();
    }
    CExpression later(&world);
    later.SetText(formula.c_str());
    std::unique_ptr<CProperty> again = EvaluateExpression(&later);
    if (later.IsCompiled() != (expression != nullptr))
        std::abort();
    world.GetExpressions().Add(new CExpression(later));
    return 0;
}
