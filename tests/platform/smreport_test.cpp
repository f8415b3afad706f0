/*
 * Sends errors and questions through the current report sink and checks what becomes of them. A
 * recording sink takes over for as long as it exists, keeps the messages and answers from its
 * queue; the standard sink prints and returns the default answer.
 */
#include "smreport.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>

TEST(Report, RecordingSinkSeesMessagesAndGivesQueuedAnswers)
{
    SMRecordingReportSink sink;
    SMReportError("Error", "Cannot open file");
    sink.Answers = {SMReportAnswer::No};
    SMReportAnswer first =
        SMReportQuestion("Smorvanta", "Save changes?", SMReportButtons::YesNoCancel, SMReportAnswer::Yes);
    SMReportAnswer second =
        SMReportQuestion("Smorvanta", "Overwrite?", SMReportButtons::YesNo, SMReportAnswer::Yes);

    // Errors and questions share one list in call order, so the error is at 0 and the questions at
    // 1 and 2.
    ASSERT_EQ(sink.Messages.size(), 3u);
    EXPECT_EQ(sink.Messages[0].Kind, SMReportKind::Error);
    EXPECT_EQ(sink.Messages[0].Caption, "Error");
    EXPECT_EQ(sink.Messages[0].Text, "Cannot open file");
    EXPECT_EQ(sink.Messages[1].Buttons, SMReportButtons::YesNoCancel);
    EXPECT_EQ(first, SMReportAnswer::No);
    // With the queue empty the default answer is given.
    EXPECT_EQ(second, SMReportAnswer::Yes);
}

TEST(Report, SinksNestAndRestore)
{
    SMReportSink *outer = SMGetReportSink();
    {
        SMRecordingReportSink first;
        {
            SMRecordingReportSink second;
            SMReportError("Error", "inner");
            EXPECT_EQ(second.Messages.size(), 1u);
        }
        // The end of second's scope has made first current again. Its single message shows that
        // "inner" went to second alone.
        SMReportError("Error", "outer");
        EXPECT_EQ(first.Messages.size(), 1u);
        EXPECT_EQ(first.Messages[0].Text, "outer");
    }
    EXPECT_EQ(SMGetReportSink(), outer);
}

TEST(Report, StandardSinkWritesToStandardErrorAndTakesTheDefault)
{
    testing::internal::CaptureStderr();
    SMReportAnswer answer =
        SMReportQuestion("Smorvanta", "Continue?", SMReportButtons::YesNo, SMReportAnswer::No);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, SMReportAnswer::No);
    EXPECT_EQ(printed, "Smorvanta: Continue?\n");
}
