#pragma once
// Shows the program's messages in message boxes owned by the main window.

#include "smreport.h"

class SMMessageBoxSink : public SMReportSink
{
  public:
    SMReportAnswer Report(const SMReportMessage &message) override;
};
