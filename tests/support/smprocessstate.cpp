/*
 * Restores process-wide state from destructors. The environment is copied at construction and
 * compared with the current one at the end: names that were not in the copy are removed first,
 * then missing or changed values are written back. The DirectDraw factory is set and cleared in
 * the same scoped way.
 */
#include "smprocessstate.h"

#include "smplugindirectdraw.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace {

// Name and value of every variable of the environment now.
std::vector<std::pair<std::string, std::string>> EnvironmentNow()
{
    std::vector<std::pair<std::string, std::string>> variables;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        // An entry without a name before the equals sign cannot be passed to setenv, so it is
        // skipped.
        if (equals != std::string::npos && equals > 0)
            variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

} // namespace

SMSavedEnvironment::SMSavedEnvironment() : FVariables(EnvironmentNow()) {}

SMSavedEnvironment::~SMSavedEnvironment()
{
    // Names first: unsetting while walking environ would move its entries.
    for (const auto &[name, value] : EnvironmentNow()) {
        const bool kept = std::any_of(FVariables.begin(), FVariables.end(),
                                      [&name = name](const auto &saved) { return saved.first == name; });
        if (!kept)
            unsetenv(name.c_str());
    }
    for (const auto &[name, value] : FVariables) {
        const char *now = std::getenv(name.c_str());
        if (now == nullptr || value != now)
            setenv(name.c_str(), value.c_str(), 1);
    }
}

SMScopedDirectDrawFactory::SMScopedDirectDrawFactory(SMDirectDraw *(*factory)())
{
    SMSetDirectDrawFactory(factory);
}

SMScopedDirectDrawFactory::~SMScopedDirectDrawFactory()
{
    // Null is set rather than an earlier factory, so nested scopes would lose the outer one.
    SMSetDirectDrawFactory(nullptr);
}
