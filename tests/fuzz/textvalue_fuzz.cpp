// Arbitrary text through every text-to-kind conversion: each kind's
// SetFromString with the text, a string value's getters into every kind,
// and links that forward the text. Integers must read back their own text.
#include "typedvalue.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const uint32_t codes[] = {ZWORLD_VALUE_TEXT,  ZWORLD_VALUE_INTEGER, ZWORLD_VALUE_FLAG,
                              ZWORLD_VALUE_FLOAT, ZWORLD_VALUE_VECTOR,  ZWORLD_VALUE_ROTATION,
                              ZWORLD_VALUE_MATRIX};
    CStringValue source(text.c_str());
    for (uint32_t code : codes) {
        std::unique_ptr<CValue> value(CValue::Create(code));
        const int index = size ? data[0] % 20 - 2 : 0;
        value->SetFromString(text.c_str(), index);
        CText back;
        value->GetAsString(back, 0);
        std::unique_ptr<CValue> again(CValue::Create(code));
        again->SetFromString(back ? back->c_str() : nullptr, 0);
        // A value linked to the string reads and writes through it.
        std::unique_ptr<CValue> linked(CValue::Create(code, &source, true));
        linked->SetLinkIndex(index);
        linked->SetFromValue(value.get(), index);
    }
    int32_t i = 0;
    bool b = false;
    float f = 0;
    CVector3 v(0, 0, 0);
    CQuaternion q;
    CMatrix4 m;
    source.GetAsInt(i, 0);
    source.GetAsBool(b, 0);
    source.GetAsFloat(f, 0);
    source.GetAsVector(v, 0);
    source.GetAsQuaternion(q, 0);
    source.GetAsMatrix(m, 0);
    CIntValue integer(i);
    CText form;
    integer.GetAsString(form, 0);
    if (!form || ReadDecimal(form->c_str()) != i)
        std::abort();
    return 0;
}
