#pragma once
// Messages for the user: errors, warnings, information and questions. The
// program installs a sink that shows message boxes; without one, messages go
// to standard error and questions take their default answer. Tests install a
// recording sink.

#include <optional>
#include <string>

enum class SMReportKind
{
    Error,
    Warning,
    Information,
    Question
};

enum class SMReportButtons
{
    OK,
    OKCancel,
    YesNo,
    YesNoCancel
};

enum class SMReportAnswer
{
    OK,
    Cancel,
    Yes,
    No
};

struct SMReportMessage
{
    SMReportKind Kind = SMReportKind::Information;
    std::string Caption;
    std::string Text;
    SMReportButtons Buttons = SMReportButtons::OK;
    // What a sink that cannot ask anybody answers.
    SMReportAnswer DefaultAnswer = SMReportAnswer::OK;
    // The button a box starts on, which Enter presses, where it must not be
    // the usual first one (Yes): a question whose safe answer is No.
    std::optional<SMReportAnswer> DefaultButton = std::nullopt;
};

class SMReportSink
{
  public:
    virtual ~SMReportSink() = default;
    virtual SMReportAnswer Report(const SMReportMessage &message) = 0;
};

// Installs a sink (not owned) and returns the one it replaces; null restores
// the standard-error sink.
SMReportSink *SMSetReportSink(SMReportSink *sink);
SMReportSink *SMGetReportSink();

// Hands a message to the installed sink and returns its answer.
SMReportAnswer SMReport(const SMReportMessage &message);

// Shorthands for the common cases.
void SMReportError(const std::string &caption, const std::string &text);
SMReportAnswer SMReportQuestion(const std::string &caption, const std::string &text, SMReportButtons buttons,
                                SMReportAnswer defaultAnswer);
