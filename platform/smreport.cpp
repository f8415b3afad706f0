/*
 * Passes messages and questions to one process-wide sink and returns its answer. The helpers build
 * a message and hand it to SMReport, which looks up the sink on each call and falls back to
 * standard error when none is set.
 */
#include "smreport.h"

#include <atomic>
#include <cstdio>

namespace {

class SMStandardErrorSink : public SMReportSink
{
  public:
    SMReportAnswer Report(const SMReportMessage &message) override
    {
        std::fprintf(stderr, "%s: %s\n", message.Caption.c_str(), message.Text.c_str());
        // Nobody can be asked here, so the caller's default answer is returned.
        return message.DefaultAnswer;
    }
};

SMStandardErrorSink StandardErrorSink;
// Null stands for the standard error sink. The pointer is not owned, so a sink must be replaced
// before it is destroyed.
std::atomic<SMReportSink *> CurrentSink{nullptr};

} // namespace

SMReportSink *SMSetReportSink(SMReportSink *sink)
{
    SMReportSink *previous = CurrentSink.exchange(sink);
    return previous != nullptr ? previous : &StandardErrorSink;
}

SMReportSink *SMGetReportSink()
{
    SMReportSink *sink = CurrentSink.load();
    return sink != nullptr ? sink : &StandardErrorSink;
}

SMReportAnswer SMReport(const SMReportMessage &message)
{
    return SMGetReportSink()->Report(message);
}

void SMReportError(const std::string &caption, const std::string &text)
{
    SMReportMessage message;
    message.Kind = SMReportKind::Error;
    message.Caption = caption;
    message.Text = text;
    SMReport(message);
}

SMReportAnswer SMReportQuestion(const std::string &caption, const std::string &text, SMReportButtons buttons,
                                SMReportAnswer defaultAnswer)
{
    SMReportMessage message;
    message.Kind = SMReportKind::Question;
    message.Caption = caption;
    message.Text = text;
    message.Buttons = buttons;
    message.DefaultAnswer = defaultAnswer;
    return SMReport(message);
}
