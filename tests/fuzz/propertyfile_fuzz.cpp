// Arbitrary text as a property file: parsed, written again and parsed once
// more. Every written line must be a section, set or value line, and the
// integer reader must take any value.
#include "propertyfile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    CPropertyFile file;
    file.Parse(text);
    const std::string written = file.Format();
    for (size_t at = 0; at < written.size();) {
        const size_t lf = written.find('\n', at);
        if (lf == std::string::npos)
            std::abort();
        const std::string line = written.substr(at, lf - at);
        if (line.find('\r') != std::string::npos)
            std::abort();
        if (line.rfind("PropertySection=", 0) != 0 && line.rfind(" PropertySet=", 0) != 0 &&
            line.rfind("  ", 0) != 0)
            std::abort();
        at = lf + 1;
    }
    for (const auto &section : file.GetSections())
        section->ForEachSet([](const CPropertySet &set) {
            for (const CPropertyValue &value : set.GetValues()) {
                int32_t numbers[3];
                ReadPropertyIntegers(set, value.Key, numbers, 3);
            }
        });
    CPropertyFile again;
    again.Parse(written);
    return 0;
}
