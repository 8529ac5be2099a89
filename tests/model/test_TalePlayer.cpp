// The player's build of the canvas handlers: only moving figures and playing their sounds.
#include "TaleCanvasFixture.h"

#include "MediaPlayer.h"
#include "SoundTestUtil.h"

// Every tool except moving is tried on the figure's centre. The counter is zeroed before each
// click, so a nonzero count belongs to that tool, and the tool's number is printed with any
// failure.
TEST_F(TaleCanvas, PlayerHasOnlyTheMoveTool) {
    TFigure* f = tale->AddFigure(1, "square");
    ASSERT_NE(f, nullptr);
    for (TTaleTool tool : {ttZoomIn, ttZoomOut, ttMirror, ttFlip, ttRotate, ttErase, ttToBack}) {
        tale->FTool = tool;
        changes = 0;
        Click(330, 250);
        EXPECT_EQ(img.Layers.Count(), 1) << int(tool);
        EXPECT_DOUBLE_EQ(f->FScale, 1.0) << int(tool);
        EXPECT_FALSE(f->FFlipH || f->FFlipV) << int(tool);
        EXPECT_EQ(changes, 0) << int(tool);
    }
    // Erasing on the empty corner must leave the 640-wide background untouched as well.
    tale->FTool = ttErase;
    Click(10, 10);
    EXPECT_EQ(img.Bitmap().Width(), 640); // the background stays too
}

TEST_F(TaleCanvas, PlayerKeepsAFigureDraggedOffThePage) {
    TFigure* f = tale->AddFigure(1, "square");
    Press(330, 250);
    Move(780, 250);
    Release(780, 250);
    EXPECT_EQ(img.Layers.Count(), 1);
    // The figure starts at x 320. The 450-pixel drag from 330 to 780 puts it at 770, past the
    // page, and it is still the one layer.
    EXPECT_EQ(f->FX, 770);
}

TEST_F(TaleCanvas, AttachedTaleFiguresCannotBeDragged) {
    TMemoryStream attached;
    AttachedTale = &attached;
    // A sound file for the name "s" is written first, so the later click has something to play.
    WriteFileBytes(TempFolder + "s.mp3", MakeWav({22050, 1, 16, 1.0, ""}));
    TFigure* f = tale->AddFigure(1, "square");
    f->FSound = "s";
    Press(330, 250);
    Move(400, 250);
    Release(400, 250);
    EXPECT_EQ(f->FX, 320);
    Click(330, 250); // a click still plays the figure's sound
    EXPECT_EQ(tale->FPlayer->Mode(), mpPlaying);
    tale->StopSound();
    // The global points at a local stream, so it is cleared before that stream goes out of scope.
    AttachedTale = nullptr;
}
