#pragma once
// Process-wide state that tests change and put back: the environment and the
// DirectDraw layer's factory. Tests of one program run in one process in any
// order, so that each leaves these as it found them, whichever road it
// leaves by (a failed assertion included).

#include <string>
#include <utility>
#include <vector>

// The layer's headers clash with the engine's Direct3D names: they stay in
// the source.
class SMDirectDraw;

// The whole environment of the process as it was when made, put back when
// it goes: a variable a test set, changed or removed meanwhile gets its old
// value again (or none), whatever road the test left by.
class SMSavedEnvironment
{
  public:
    SMSavedEnvironment();
    ~SMSavedEnvironment();
    SMSavedEnvironment(const SMSavedEnvironment &) = delete;
    SMSavedEnvironment &operator=(const SMSavedEnvironment &) = delete;

  private:
    // Name and value of every variable, in the order the process has them.
    std::vector<std::pair<std::string, std::string>> FVariables;
};

// While it lives, SMCreateDirectDraw makes what the factory makes, and the
// system's layer again when it goes, whichever road the test leaves by: a
// factory over a test's recorder never outlives the recorder.
class SMScopedDirectDrawFactory
{
  public:
    explicit SMScopedDirectDrawFactory(SMDirectDraw *(*factory)());
    ~SMScopedDirectDrawFactory();
    SMScopedDirectDrawFactory(const SMScopedDirectDrawFactory &) = delete;
    SMScopedDirectDrawFactory &operator=(const SMScopedDirectDrawFactory &) = delete;
};
