#include "smplayerwidget.h"

#include "smfilehandler.h"
#include "smmorph.h"
#include "smplayer.h"
#include "smpolygonmesh.h"
#include "smqtapp.h"
#include "smscene.h"
#include "smsolhandler.h"
#include "smsound.h"
#include "smspeechplayer.h"
#include "smspeechscript.h"
#include "smtestsupport.h"

#include <gtest/gtest.h>
#include <QTest>

#include <QElapsedTimer>

#include <memory>
#include <string>

namespace {

// Writes a model file: a head "Geo_Head" of a grid of quadrilaterals whose
// "Phoneme_Ox" frame pulls the lower half down, and a sound silent for a
// tenth of a second and loud after. With fewerVertices the frame also
// names vertices the head does not have, as a head made with fewer vertices
// than the template it was morphed from.
std::string WriteModelFile(const std::string &path, bool fewerVertices)
{
    SMScene scene;
    SMPolygonMesh *head = new SMPolygonMesh(&scene);
    head->SetName("Geo_Head");
    const int n = 6;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            head->AddVertex(SMVector3(float(x) - 2.5f, float(y) - 2.5f,
                                      2.0f - 0.1f * float((x - 2) * (x - 2) + (y - 2) * (y - 2))));
    for (int y = 0; y + 1 < n; ++y) {
        for (int x = 0; x + 1 < n; ++x) {
            const int32_t quad[4] = {y * n + x, y * n + x + 1, (y + 1) * n + x + 1, (y + 1) * n + x};
            head->AddPolygon(4, quad);
        }
    }
    SMMorphChannel *channel = new SMMorphChannel(&scene);
    channel->SetTarget(head);
    SMMorphFrame *frame = new SMMorphFrame;
    frame->SetName("Phoneme_Ox");
    for (int i = 0; i < n * n / 2; ++i)
        frame->AddVertex(i, head->GetVertices()[i] - SMVector3(0, 1.5f, 0));
    if (fewerVertices)
        for (int i = n * n; i < n * n + 20; ++i)
            frame->AddVertex(i, SMVector3(9, 9, 9));
    channel->AddFrame(frame);
    const int rate = 11025;
    SMSound *sound = new SMSound(1, 16, rate, rate * 2 * 2);
    for (int i = 0; i < rate * 2; ++i)
        sound->SetSample(i, i < rate / 10 ? 0 : (i % 2 ? 30000 : -30000));
    SMAudioClip *clip = new SMAudioClip(&scene);
    clip->SetSound(sound);
    SMSOLHandler handler;
    EXPECT_EQ(handler.SaveToFile(path.c_str(), &scene), SM_OK);
    return path;
}

} // namespace

TEST(PlayerWindow, SpeaksAModelFile)
{
    SMTestApplication();
    SMTempFolder folder;
    for (bool fewer : {false, true}) {
        SCOPED_TRACE(fewer);
        std::string path = WriteModelFile(folder.File(fewer ? "fewer.sol" : "head.sol"), fewer);
        SMScene *scene = new SMScene;
        SMSOLHandler handler;
        ASSERT_EQ(handler.LoadFromFile(path.c_str(), scene), SM_OK);
        SMPlayerWidget widget;
        widget.resize(160, 160);
        widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
        SMPlayer *player = widget.GetPlayer();
        player->FAudio = 0;
        player->FBackgroundColour = SMVector3(0.2f, 0.3f, 0.6f);
        player->SetScene(scene);
        EXPECT_EQ(player->GetTriangleCount(), 50);
        SMPolygonMesh *head = static_cast<SMPolygonMesh *>(scene->FindEntity("Geo_Head"));
        ASSERT_NE(head, nullptr);
        float rest = head->GetVertices()[0].y;
        // The timer paints while the speech plays; a busy machine gets fewer
        // ticks, so the wait ends when the mouth has opened.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 &&
               (head->GetVertices()[0].y >= rest - 0.01f || widget.GetFrameCount() <= 3))
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(player->GetSpeechPlayer()->IsPlaying());
        EXPECT_GT(widget.GetFrameCount(), 3);
        EXPECT_GT(player->GetFramesPerSecond(), 0.0f);
        // The mouth has opened.
        EXPECT_LT(head->GetVertices()[0].y, rest - 0.01f);
        // The head covers the middle of the window, the background its corner.
        QImage frame = widget.GetImage();
        ASSERT_FALSE(frame.isNull());
        EXPECT_NE(frame.pixel(80, 80), frame.pixel(2, 2));
        if (!fewer)
            widget.grab().save(QString(SM_TEST_OUTPUT_DIR) + "/playerwindow.png");
    }
}
