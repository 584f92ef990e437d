/*
 * Checks the colours, the combo box, the loading overlay, the spinner and the built-in pictures,
 * partly through getters and partly through pixels of a snapshot. Plain colours are compared
 * exactly, while blended or translucent ones go through expectColourNear. The overlay tests reach
 * its parts by child index, progress bar 0, label 1 and spinner 2, so a change in that order
 * breaks several tests at once. The spinner is stepped by hand with advance, so no test waits for
 * a timer.
 */
#include "processor/CDUN.h"
#include "support/ComponentPictures.h"
#include "ui/BuiltInPictures.h"
#include "ui/CLoadingComponent.h"
#include "ui/CLookAndFeel.h"
#include "ui/CSpinner.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    /** Channels within `tolerance`; translucent pixels lose precision to premultiplied storage. */
    void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance = 1)
    {
        const auto shown = actual.toDisplayString (true).toStdString();
        EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << shown;
        EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << shown;
        EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << shown;
        // Alpha keeps a fixed tolerance of 1, since premultiplied storage rounds the colour
        // channels but not alpha.
        EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), 1) << shown;
    }
} // namespace

TEST (LookAndFeel, SetsThePluginsColoursAndA15PointMenuFont)
{
    CLookAndFeel lookAndFeel;
    const std::pair<int, juce::uint32> colours[] = {
        { juce::TextButton::buttonColourId, 0xfffffafa },
        { juce::ScrollBar::thumbColourId, 0xffd3d3d3 },
        { juce::ProgressBar::backgroundColourId, 0xff00ffff },
        { juce::ProgressBar::foregroundColourId, 0xff87ceeb },
    };
    for (const auto& [id, argb] : colours)
        EXPECT_EQ (lookAndFeel.findColour (id), juce::Colour (argb)) << std::hex << id;

    EXPECT_FLOAT_EQ (lookAndFeel.getPopupMenuFont().getHeight(), 15.0f);
}

TEST (LookAndFeel, TheProcessorInstallsItAsTheDefaultWhileItLives)
{
    // The named pointer keeps the processor alive until after the check; a temporary would be gone
    // by then.
    auto processor = std::make_unique<CDUN> (CDUN::Identity { "PELKA-TRZQ-V.01", "Feldrin Composer-VST" });
    EXPECT_NE (dynamic_cast<CLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST (LookAndFeel, AComboBoxWithATransparentButtonColourShowsOnlyItsArrows)
{
    CLookAndFeel lookAndFeel;
    auto pictureOfButtonArea = [&] (juce::Colour buttonColour) {
        juce::ComboBox box;
        box.setLookAndFeel (&lookAndFeel);
        box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::white);
        box.setColour (juce::ComboBox::outlineColourId, juce::Colours::black);
        box.setColour (juce::ComboBox::arrowColourId, juce::Colours::black);
        box.setColour (juce::ComboBox::buttonColourId, buttonColour);
        box.setSize (120, 24);
        // Child 0 is the box's text label, which is laid out when the box gets its size, so its
        // right edge is known only after setSize. What lies to the right of it is the button.
        const int buttonLeft = box.getChildComponent (0)->getRight();
        const auto picture = snapshotOf (box);
        box.setLookAndFeel (nullptr);
        const int buttonWidth = 120 - buttonLeft;
        return std::tuple { picture.getPixelAt (buttonLeft + buttonWidth / 5, 12),   // beside the arrows
                            picture.getPixelAt (buttonLeft + buttonWidth / 2, 9),    // inside the upper arrow
                            picture.getPixelAt (0, 0) };                             // the frame
    };

    const auto [besideClear, arrowClear, frameClear] = pictureOfButtonArea (juce::Colours::transparentBlack);
    EXPECT_EQ (besideClear, juce::Colours::white);
    EXPECT_EQ (arrowClear, juce::Colours::black);
    EXPECT_EQ (frameClear, juce::Colours::black);

    const auto [besideRed, arrowRed, frameRed] = pictureOfButtonArea (juce::Colours::red);
    // Glass shading changes the exact red, so just a clear lead of red over green is asked for.
    // The white background alone has equal channels and would fail.
    EXPECT_GT (besideRed.getRed(), besideRed.getGreen() + 40) << "a red glass button";
    EXPECT_EQ (arrowRed, juce::Colours::black);
}

TEST (LoadingOverlay, LaysOutSpinnerHintAndProgressBarInTheMiddle)
{
    CLoadingComponent overlay;
    overlay.setSize (600, 250);

    ASSERT_EQ (overlay.getNumChildComponents(), 3);
    auto* progressBar = dynamic_cast<juce::ProgressBar*> (overlay.getChildComponent (0));
    auto* label = dynamic_cast<juce::Label*> (overlay.getChildComponent (1));
    auto* spinner = dynamic_cast<CSpinner*> (overlay.getChildComponent (2));
    ASSERT_TRUE (progressBar != nullptr && label != nullptr && spinner != nullptr);

    // The parts are stacked with gaps of 10: spinner 62 to 112, label 122 to 172, bar 182 to 207.
    // Spinner and bar are centred across the width, at (600 - 50) / 2 = 275 and (600 - 500) / 2 =
    // 50.
    EXPECT_EQ (spinner->getBounds(), juce::Rectangle<int> (275, 62, 50, 50));
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (0, 122, 600, 50));
    EXPECT_EQ (progressBar->getBounds(), juce::Rectangle<int> (50, 182, 500, 25));
    EXPECT_EQ (label->getText(), "Please wait...");
    EXPECT_EQ (label->getName(), "Hint");
    EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
    EXPECT_FALSE (overlay.isOpaque());
}

TEST (LoadingOverlay, TakesTheInstrumentColourWithContrastingTextAndBar)
{
    CLoadingComponent overlay;
    overlay.setSize (600, 250);
    // (5, 5) lies outside the three parts, so it shows the overlay's own colour.
    expectColourNear (snapshotOf (overlay).getPixelAt (5, 5), juce::Colour (0xffd3d3d3));

    overlay.setColour (juce::Colours::white);
    const auto* progressBar = overlay.getChildComponent (0);
    const auto* label = overlay.getChildComponent (1);

    // White overlaid with black at 70 % and at 50 %.
    expectColourNear (label->findColour (juce::Label::textColourId), juce::Colour (0xff4c4c4c));
    // 255 * 0.3 = 76.5 for the text and 255 * 0.5 = 127.5 for the bar fall between two channel
    // values, so the tolerance of 1 accepts either rounding.
    expectColourNear (progressBar->findColour (juce::ProgressBar::foregroundColourId), juce::Colour (0xff7f7f7f));
    EXPECT_EQ (progressBar->findColour (juce::ProgressBar::backgroundColourId), juce::Colours::white);
    EXPECT_EQ (snapshotOf (overlay).getPixelAt (5, 5), juce::Colours::white);
}

TEST (LoadingOverlay, RunsNoTimerWhileHidden)
{
    CLoadingComponent overlay;
    overlay.setSize (600, 250);
    const auto* progressBar = overlay.getChildComponent (0);
    const auto* spinner = dynamic_cast<CSpinner*> (overlay.getChildComponent (2));

    EXPECT_FALSE (spinner->isAnimating());
    // isVisible tells the bar's own flag and ignores its parent's, so the overlay has to hide and
    // show the bar itself.
    EXPECT_FALSE (progressBar->isVisible()) << "the bar redraws itself on a timer while visible";

    overlay.setVisible (true);
    EXPECT_TRUE (spinner->isAnimating());
    EXPECT_TRUE (progressBar->isVisible());

    overlay.setVisible (false);
    EXPECT_FALSE (spinner->isAnimating());
    EXPECT_FALSE (progressBar->isVisible());
}

TEST (Spinner, DrawsTwelveFaintPetalsInARing)
{
    CSpinner spinner;
    spinner.setSize (50, 50);
    const auto picture = snapshotOf (spinner);

    // Petal width 50/11, length 50/3.8, the lowest from y 36.8 to 50; centre of the ring (25, 24.9).
    struct Row { int x, y; bool onAPetal; };
    // The lowest petal is 50 / 11 = 4.5 wide around x 25, from about 22.7 to 27.3, so 20 and 29 in
    // row 45 miss it. Row 34 lies above its start at 36.8, in the hollow of the ring.
    const Row rows[] = {
        { 25, 45, true }, { 25, 38, true }, { 25, 5, true }, { 44, 25, true }, { 6, 25, true },
        { 25, 34, false }, { 25, 25, false }, { 20, 45, false }, { 29, 45, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.x) + ", " + juce::String (row.y));
        const auto pixel = picture.getPixelAt (row.x, row.y);
        // At alpha 0x4c, which is 76, one stored step is worth 255 / 76 = 3.4 colour steps, hence
        // the tolerance of 4.
        if (row.onAPetal)
            expectColourNear (pixel, juce::Colour (0x4c555555), 4);
        else
            EXPECT_EQ (pixel.getAlpha(), 0);
    }
}

TEST (Spinner, TheBrightPetalStepsOneToTwelveAndRoundAgainWithoutStayingBehind)
{
    CSpinner spinner;
    spinner.setSize (50, 50);
    snapshotOf (spinner);

    // Fourteen steps are enough to pass the wrap, which goes from 12 to 1 and not back to 0.
    for (int expected : { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2 })
    {
        spinner.advance();
        EXPECT_EQ (spinner.getStep(), expected);
        // A bright petal left behind as a child component would show up in this count.
        EXPECT_EQ (spinner.getNumChildComponents(), 0);
    }
}

TEST (BuiltInPictures, HaveTheirBindingSizes)
{
    // The filmstrip's 6000 rows are 60 frames of 100.
    const std::tuple<const char*, juce::Image, int, int> pictures[] = {
        { "background", BuiltInPictures::background(), 593, 242 },
        { "button", BuiltInPictures::button(), 34, 17 },
        { "fader knob", BuiltInPictures::faderKnob(), 31, 34 },
        { "meter strip", BuiltInPictures::meterStrip(), 2, 14 },
        { "VU filmstrip", BuiltInPictures::vuFilmstrip(), 100, 6000 },
    };
    for (const auto& [name, picture, width, height] : pictures)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (picture.isValid());
        EXPECT_EQ (picture.getWidth(), width);
        EXPECT_EQ (picture.getHeight(), height);
        EXPECT_TRUE (picture.hasAlphaChannel());
    }

    const auto background = BuiltInPictures::background();
    for (const auto& corner : { juce::Point<int> (0, 0), juce::Point<int> (592, 0), juce::Point<int> (0, 241), juce::Point<int> (592, 241) })
        EXPECT_EQ (background.getPixelAt (corner.x, corner.y).getAlpha(), 255);
}
