/*
 * Drives a knob and a fader with pictures, values and made-up mouse events, then reads the result
 * from getValue, the bounds and the pixels of a snapshot. The knob tests use filmstrips whose
 * frames can be told apart by colour, so a pixel reveals which frame was drawn. The fader tests
 * record the value and the final flag during the delegate call, which checks the number and order
 * of notifications too. Fader positions follow from the travel, the fader's length minus the
 * knob's.
 */
#include "support/ComponentPictures.h"
#include "ui/BuiltInPictures.h"
#include "ui/CKnob.h"
#include "ui/RFader.h"
#include "ui/RFaderDelegate.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace
{
    const juce::Colour knobGrey (0xffd3d3d3);

    struct KnobCase
    {
        const char* name;
        juce::Image picture;
        double value;
        double skew;
        // Counted from 0 and rounded down: value 0.5 of 64 frames gives 0.5 * 63 = 31.5, so frame
        // 31.
        int expectedFrame;
        int expectedSide;
    };

    juce::Image verticalStrip64() { return filmstrip (64, 64, 64, true); }
} // namespace

TEST (Knob, ShowsTheFrameOfItsProportionAtTheFramesLogicalSize)
{
    const KnobCase cases[] = {
        { "vertical strip at 0", verticalStrip64(), 0.0, 1.0, 0, 64 },
        { "vertical strip at 0.5", verticalStrip64(), 0.5, 1.0, 31, 64 },
        { "vertical strip at 1", verticalStrip64(), 1.0, 1.0, 63, 64 },
        { "2x strip at 0.5", withDoubleScale (verticalStrip64()), 0.5, 1.0, 31, 32 },
        { "2x strip at 1", withDoubleScale (verticalStrip64()), 1.0, 1.0, 63, 32 },
        { "horizontal strip at 0", filmstrip (64, 50, 50, false), 0.0, 1.0, 0, 50 },
        { "horizontal strip at 0.5", filmstrip (64, 50, 50, false), 0.5, 1.0, 31, 50 },
        { "horizontal strip at 1", filmstrip (64, 50, 50, false), 1.0, 1.0, 63, 50 },
        // With skew 0.2 the proportion of 1/32 is (1/32)^0.2 = 0.5.
        { "skewed strip at 1/32", verticalStrip64(), 1.0 / 32.0, 0.2, 31, 64 },
    };

    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.name);
        CKnob knob;
        // The 40 x 40 size is meant to be replaced: setImage gives the knob its frame's size but
        // has to keep the corner at (7, 9).
        knob.setBounds (7, 9, 40, 40);
        knob.setImage (row.picture);
        knob.setSkewFactor (row.skew);
        knob.setValue (row.value, juce::dontSendNotification);

        EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (7, 9, row.expectedSide, row.expectedSide));
        const auto picture = snapshotOf (knob);
        const int middle = row.expectedSide / 2;
        // Two opposite corners are probed as well, because a strip drawn at a wrong offset could
        // show a neighbouring frame near one edge only.
        EXPECT_EQ (frameShownAt (picture, middle, middle), row.expectedFrame);
        EXPECT_EQ (frameShownAt (picture, 1, 1), row.expectedFrame);
        EXPECT_EQ (frameShownAt (picture, row.expectedSide - 2, row.expectedSide - 2), row.expectedFrame);
    }
}

TEST (Knob, AnExplicitFrameCountCutsTheStripAlongItsLength)
{
    // 12 frames of 40 x 25 stacked: the shape alone would give 15 square frames.
    CKnob vertical;
    vertical.setImage (filmstrip (12, 40, 25, true));
    // 300 rows divided by 12 give frames 25 high while the width stays 40, so an explicit count
    // allows frames that are not square.
    vertical.setFrameCount (12);
    vertical.setValue (1.0, juce::dontSendNotification);
    EXPECT_EQ (vertical.getWidth(), 40);
    EXPECT_EQ (vertical.getHeight(), 25);
    EXPECT_EQ (frameShownAt (snapshotOf (vertical), 20, 12), 11);

    CKnob horizontal;
    // The strip is 300 x 60 image pixels or 150 x 30 logical ones, so each of its 10 frames is 15
    // x 30. At 0.5 the frame is 0.5 * 9 = 4.5, rounded down to 4.
    horizontal.setImage (withDoubleScale (filmstrip (10, 30, 60, false)));
    horizontal.setFrameCount (10);
    horizontal.setValue (0.5, juce::dontSendNotification);
    EXPECT_EQ (horizontal.getWidth(), 15);
    EXPECT_EQ (horizontal.getHeight(), 30);
    EXPECT_EQ (frameShownAt (snapshotOf (horizontal), 7, 15), 4);
}

TEST (Knob, WithoutAUsablePictureItIsAGreyRectangleOfItsOwnSize)
{
    // At double scale a picture one pixel wide covers half a logical pixel, too little for a
    // frame, so it has to be handled like no picture.
    const std::pair<const char*, juce::Image> pictures[] = {
        { "no picture", juce::Image() },
        { "2x picture one pixel wide", withDoubleScale (solidPicture (1, 50)) },
    };

    for (const auto& [name, picture] : pictures)
    {
        SCOPED_TRACE (name);
        CKnob knob;
        // With no frame to take a size from, the knob has to keep this one.
        knob.setSize (40, 30);
        knob.setImage (picture);
        knob.setValue (0.7, juce::dontSendNotification);

        EXPECT_EQ (knob.getWidth(), 40);
        EXPECT_EQ (knob.getHeight(), 30);
        const auto snapshot = snapshotOf (knob);
        EXPECT_EQ (snapshot.getPixelAt (0, 0), knobGrey);
        EXPECT_EQ (snapshot.getPixelAt (39, 29), knobGrey);
    }
}

TEST (Knob, FrameCountsFromALayoutThatFitNoWholePixelAreRefused)
{
    // A 1 x 100000 strip: 100000 frames of one pixel, which is still a usable knob.
    CKnob knob;
    knob.setImage (filmstrip (100000, 1, 1, true));
    ASSERT_EQ (knob.getWidth(), 1);
    ASSERT_EQ (knob.getHeight(), 1);

    // Zero and negative counts cannot divide the strip, and 100001 is one more than its 100000
    // rows, which would leave less than a pixel per frame.
    for (const int count : { 0, -5, INT_MIN, 100001, INT_MAX })
    {
        SCOPED_TRACE (count);
        knob.setFrameCount (count);
        EXPECT_EQ (knob.getWidth(), 1);
        EXPECT_EQ (knob.getHeight(), 1);
    }

    // Value 1 selects the last frame, so the colour of frame 99999 proves that the count is still
    // 100000.
    knob.setValue (1.0, juce::dontSendNotification);
    EXPECT_EQ (snapshotOf (knob).getPixelAt (0, 0), frameColour (99999));
}

namespace
{
    struct FaderCall
    {
        float value;
        bool final;
    };

    struct RecordingDelegate : RFaderDelegate
    {
        void faderValueChanged (RFader* fader, bool final) override { calls.push_back ({ fader->getValue(), final }); }
        std::vector<FaderCall> calls;
    };

    /** A vertical fader 100 high with a 31 x 34 knob: the knob travels 66 pixels. */
    struct VerticalFader : ::testing::Test
    {
        VerticalFader()
        {
            fader.setSize (31, 100);
            fader.setImage (solidPicture (31, 34));
            fader.setDelegate (&delegate);
        }

        // Events after the press carry the press point as well, so downY is remembered here.
        // Calling dragTo or release without a press would use the previous gesture's point, or 0.
        void press (float y) { fader.mouseDown (mouseEventOn (fader, { 15.0f, y }, { 15.0f, y })); downY = y; }
        void dragTo (float y) { fader.mouseDrag (mouseEventOn (fader, { 15.0f, y }, { 15.0f, downY })); }
        void release (float y) { fader.mouseUp (mouseEventOn (fader, { 15.0f, y }, { 15.0f, downY })); }

        /** The first row of the middle column that the knob covers. */
        int paintedThumbTop()
        {
            const auto picture = snapshotOf (fader);
            // Column 15 is the middle of the 31 wide knob. A result of -1 means that no pixel in
            // it is fully opaque, so a translucent knob counts as not painted.
            for (int y = 0; y < picture.getHeight(); ++y)
                if (picture.getPixelAt (15, y).getAlpha() == 255)
                    return y;
            return -1;
        }

        RFader fader;
        RecordingDelegate delegate;
        float downY = 0.0f;
    };
} // namespace

TEST_F (VerticalFader, PaintsItsKnobAtTheTopForOneAndSixtySixPixelsLowerForZero)
{
    // A new fader stands at 1, and the knob's top is at (1 - value) * 66.
    EXPECT_EQ (paintedThumbTop(), 0);
    // With these arguments the delegate is not called, which later tests use to set a starting
    // value without a recorded call.
    fader.setValue (0.0f, true, false);
    EXPECT_EQ (paintedThumbTop(), 66);
    EXPECT_EQ (fader.thumbBounds(), juce::Rectangle<int> (0, 66, 31, 34));
    EXPECT_TRUE (delegate.calls.empty());

    fader.setEnabled (false);
    EXPECT_EQ (paintedThumbTop(), -1);
}

TEST_F (VerticalFader, DraggingTheKnobFollowsTheMouseAndStopsAtBothEnds)
{
    // The press grabs the knob 10 pixels below its top, and that distance is kept: at 43 the top
    // is 33 and the value 1 - 33 / 66 = 0.5.
    press (10.0f);
    dragTo (43.0f);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.5f);
    dragTo (500.0f);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.0f);
    dragTo (-500.0f);
    EXPECT_FLOAT_EQ (fader.getValue(), 1.0f);
    release (-500.0f);

    // The release adds no call: the drag reports its three changes as not final and ends silently.
    ASSERT_EQ (delegate.calls.size(), 3u);
    EXPECT_FLOAT_EQ (delegate.calls[0].value, 0.5f);
    EXPECT_FLOAT_EQ (delegate.calls[1].value, 0.0f);
    EXPECT_FLOAT_EQ (delegate.calls[2].value, 1.0f);
    for (const auto& call : delegate.calls)
        EXPECT_FALSE (call.final);
}

TEST_F (VerticalFader, AClickBesideTheKnobMovesItsTopToTheReleasePoint)
{
    fader.setValue (0.0f, true, false);
    // At 0 the knob covers 66 to 100, so 33 lies beside it. The value changes on release, when the
    // knob's top goes to 33.
    press (33.0f);
    EXPECT_TRUE (delegate.calls.empty());
    dragTo (20.0f); // not grabbed: dragging beside the knob moves nothing
    EXPECT_FLOAT_EQ (fader.getValue(), 0.0f);
    release (33.0f);

    EXPECT_FLOAT_EQ (fader.getValue(), 0.5f);
    ASSERT_EQ (delegate.calls.size(), 1u);
    EXPECT_TRUE (delegate.calls[0].final);

    press (40.0f); // on the knob (33 to 67): nothing happens without a drag
    release (40.0f);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.5f);
    EXPECT_EQ (delegate.calls.size(), 1u);
}

TEST_F (VerticalFader, DoubleClickReturnsToOneAndTheWheelStepsByItsDelta)
{
    fader.setValue (0.25f, true, false);
    fader.mouseDoubleClick (mouseEventOn (fader, { 15.0f, 80.0f }, { 15.0f, 80.0f }, 2));
    EXPECT_FLOAT_EQ (fader.getValue(), 1.0f);
    // The fader is already at 1, so this double click must not call the delegate; otherwise four
    // calls would be recorded below.
    fader.mouseDoubleClick (mouseEventOn (fader, { 15.0f, 10.0f }, { 15.0f, 10.0f }, 2));

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -0.3f;
    wheel.deltaX = 0.8f; // a vertical fader ignores the horizontal delta
    fader.mouseWheelMove (mouseEventOn (fader, { 15.0f, 50.0f }, { 15.0f, 50.0f }), wheel);
    EXPECT_FLOAT_EQ (fader.getValue(), 0.7f);
    wheel.deltaY = 5.0f;
    fader.mouseWheelMove (mouseEventOn (fader, { 15.0f, 50.0f }, { 15.0f, 50.0f }), wheel);
    EXPECT_FLOAT_EQ (fader.getValue(), 1.0f);

    ASSERT_EQ (delegate.calls.size(), 3u);
    EXPECT_FLOAT_EQ (delegate.calls[0].value, 1.0f);
    EXPECT_FLOAT_EQ (delegate.calls[1].value, 0.7f);
    EXPECT_FLOAT_EQ (delegate.calls[2].value, 1.0f);
    for (const auto& call : delegate.calls)
        EXPECT_TRUE (call.final);
}

TEST (Fader, HorizontalFadersRunFromTheLeftAndPreferTheHorizontalWheel)
{
    RFader fader;
    RecordingDelegate delegate;
    fader.setVertical (false);
    fader.setSize (100, 20);
    fader.setImage (withDoubleScale (solidPicture (62, 40))); // a 31 x 20 knob, 69 pixels of travel
    fader.setDelegate (&delegate);
    fader.setValue (0.0f, true, false);
    EXPECT_EQ (fader.thumbBounds(), juce::Rectangle<int> (0, 0, 31, 20));

    fader.mouseDown (mouseEventOn (fader, { 10.0f, 5.0f }, { 10.0f, 5.0f }));
    // The knob was grabbed 10 pixels from its left edge, so the pointer at 33 puts that edge at
    // 23, which is 23 / 69 of the travel.
    fader.mouseDrag (mouseEventOn (fader, { 33.0f, 5.0f }, { 10.0f, 5.0f }));
    EXPECT_FLOAT_EQ (fader.getValue(), 23.0f / 69.0f);
    fader.mouseUp (mouseEventOn (fader, { 33.0f, 5.0f }, { 10.0f, 5.0f }));

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    wheel.deltaX = -0.2f;
    fader.mouseWheelMove (mouseEventOn (fader, { 50.0f, 5.0f }, { 50.0f, 5.0f }), wheel);
    // The horizontal delta wins although the vertical one is larger: 0.2 is taken off instead of
    // 0.5 added.
    EXPECT_NEAR (fader.getValue(), 23.0f / 69.0f - 0.2f, 1e-6);
    wheel.deltaX = 0.0005f; // too small: the vertical delta counts
    fader.mouseWheelMove (mouseEventOn (fader, { 50.0f, 5.0f }, { 50.0f, 5.0f }), wheel);
    EXPECT_NEAR (fader.getValue(), 23.0f / 69.0f + 0.3f, 1e-6);

    fader.setValue (1.0f, true, false);
    EXPECT_EQ (fader.thumbBounds().getX(), 69);
}

TEST (Fader, AKnobThatFillsTheWholeFaderCannotBeMovedByTheMouse)
{
    RFader fader;
    RecordingDelegate delegate;
    // 30 - 34 leaves a negative travel, and dividing a mouse distance by it would give a
    // meaningless value. Both the drag and the click beside the knob therefore have to leave the
    // value alone.
    fader.setSize (31, 30);
    fader.setImage (BuiltInPictures::faderKnob()); // 34 high: taller than the fader
    fader.setDelegate (&delegate);
    fader.setValue (0.4f, true, false);

    fader.mouseDown (mouseEventOn (fader, { 15.0f, 5.0f }, { 15.0f, 5.0f }));
    fader.mouseDrag (mouseEventOn (fader, { 15.0f, 25.0f }, { 15.0f, 5.0f }));
    fader.mouseUp (mouseEventOn (fader, { 15.0f, 25.0f }, { 15.0f, 5.0f }));
    fader.mouseDown (mouseEventOn (fader, { 15.0f, 200.0f }, { 15.0f, 200.0f }));
    fader.mouseUp (mouseEventOn (fader, { 15.0f, 200.0f }, { 15.0f, 200.0f }));

    EXPECT_FLOAT_EQ (fader.getValue(), 0.4f);
    EXPECT_TRUE (delegate.calls.empty());
    EXPECT_EQ (fader.thumbBounds().getY(), 0);
}
