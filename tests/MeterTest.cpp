/*
 * Feeds levels in decibels to the level meter and the VU meter and reads the result from
 * snapshots, by counting lit rows or columns, reading alpha or recognising a filmstrip frame. A
 * set level can raise a meter but not lower it; it falls in steps of 1 dB, through fall or through
 * the driver that the meters share. That is why the tests silence a meter before they show a
 * level. The driver tests call its timer callback by hand and watch the timer start and stop as
 * meters come and go.
 */
#include "support/ComponentPictures.h"
#include "ui/BuiltInPictures.h"
#include "ui/RLevelMeter.h"
#include "ui/RLevelMeterDriver.h"
#include "ui/RVUMeter.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
    /** Lets the meter fall below its lowest level, from where setLevel can set any level. */
    void silence (RLevelMeter& meter)
    {
        // fall returns false once the meter is below its lowest level. The limit of 1000 steps
        // ends the loop even if that does not happen.
        for (int step = 0; step < 1000 && meter.fall(); ++step)
        {
        }
    }

    void showLevel (RLevelMeter& meter, float dB)
    {
        silence (meter);
        meter.setLevel (dB);
    }

    int litRowsOfColumn (const juce::Image& picture, int x)
    {
        int rows = 0;
        for (int y = 0; y < picture.getHeight(); ++y)
            rows += picture.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return rows;
    }

    int litColumnsOfRow (const juce::Image& picture, int y)
    {
        int columns = 0;
        for (int x = 0; x < picture.getWidth(); ++x)
            columns += picture.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return columns;
    }
} // namespace

TEST (LevelMeter, AFillingMeterRevealsItsStripFromTheBottomInProportionToTheLevel)
{
    struct Row { float dB; int litPixels; };
    // The range is -30 to 0 dB over 14 rows, rounded down: -3 gives 27 / 30 * 14 = 12.6, so 12.
    // Levels outside the range are held at 0 or 14 rows.
    const Row rows[] = { { -15.0f, 7 }, { 0.0f, 14 }, { 6.0f, 14 }, { -3.0f, 12 }, { -30.0f, 0 }, { -45.0f, 0 } };

    RLevelMeter meter (BuiltInPictures::meterStrip());
    ASSERT_EQ (meter.getWidth(), 2);
    ASSERT_EQ (meter.getHeight(), 14);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.dB);
        showLevel (meter, row.dB);
        const auto picture = snapshotOf (meter);
        EXPECT_EQ (litRowsOfColumn (picture, 0), row.litPixels);
        EXPECT_EQ (litRowsOfColumn (picture, 1), row.litPixels);
        if (row.litPixels > 0)
        {
            EXPECT_GT (picture.getPixelAt (0, 13).getAlpha(), 0) << "lit from the bottom";
        }
    }
}

TEST (LevelMeter, WideAndDoubleScaledPicturesFillAlongTheirLengthAtLogicalSize)
{
    RLevelMeter wide (solidPicture (100, 10));
    // The picture is wider than high, so it fills along its width: half the range lights 50 of 100
    // columns.
    showLevel (wide, -15.0f);
    EXPECT_EQ (litColumnsOfRow (snapshotOf (wide), 5), 50);
    EXPECT_EQ (snapshotOf (wide).getPixelAt (10, 5).getAlpha(), 255) << "lit from the left";

    RLevelMeter doubled (withDoubleScale (solidPicture (4, 28)));
    EXPECT_EQ (doubled.getWidth(), 2);
    EXPECT_EQ (doubled.getHeight(), 14);
    showLevel (doubled, -15.0f);
    EXPECT_EQ (litRowsOfColumn (snapshotOf (doubled), 0), 7);
}

TEST (LevelMeter, AGlowingMeterShowsItsWholePictureMoreOpaqueTheLouder)
{
    struct Row { float dB; int alpha; };
    // Alpha is the proportion of the range times 255: -24 gives 6 / 30 * 255 = 51.
    const Row rows[] = { { -15.0f, 128 }, { 0.0f, 255 }, { -30.0f, 0 }, { -24.0f, 51 } };

    RLevelMeter meter (solidPicture (20, 10));
    meter.setGlowing (true);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.dB);
        showLevel (meter, row.dB);
        const auto picture = snapshotOf (meter);
        EXPECT_NEAR (picture.getPixelAt (0, 0).getAlpha(), row.alpha, 2);
        EXPECT_NEAR (picture.getPixelAt (19, 9).getAlpha(), row.alpha, 2);
    }
}

TEST (LevelMeter, RangesAndLevelsFromALayoutCannotBreakIt)
{
    RLevelMeter meter (BuiltInPictures::meterStrip());

    // Highest is taken only while it lies above lowest; an empty range is all or nothing.
    meter.setLowest (0.0f);
    meter.setHighest (10.0f);
    showLevel (meter, 0.0f);
    EXPECT_EQ (litRowsOfColumn (snapshotOf (meter), 0), 0);
    // Level 0 lit nothing and 0.5 lights the whole strip, so the range is still 0 to 0. Had 10
    // been taken as highest, 0.5 would give 0.05 * 14 = 0.7, not one whole row.
    meter.setLevel (0.5f);
    EXPECT_EQ (litRowsOfColumn (snapshotOf (meter), 0), 14);
    meter.setGlowing (true);
    EXPECT_EQ (snapshotOf (meter).getPixelAt (0, 0).getAlpha(), 255);

    // Not-a-number is ignored and huge values are limited, so the fall always ends.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    meter.setLowest (nan);
    meter.setLevel (nan);
    meter.setLowest (-1.0e30f);
    meter.setLevel (std::numeric_limits<float>::infinity());
    EXPECT_EQ (meter.getLevel(), RLevelMeter::levelLimitDb);
    // Without the limits the fall would not end: infinity minus 1 is still infinity, and a float
    // as large as 1e30 does not change when 1 is subtracted. The cap of 100000 stops the loop in
    // that case.
    int steps = 0;
    while (meter.fall() && steps < 100000)
        ++steps;
    // As a range of 30 dB takes 31 steps, 401 steps mean 400 dB between the limits plus the one
    // that passes the lowest level.
    EXPECT_EQ (steps, 401);
}

TEST (VUMeter, ShowsTheFrameOfItsLevelFromTheQuietestAtTheTop)
{
    struct Row { float dB; int frame; };
    // This range is -20 to 0 dB over frames 0 to 59, rounded down: -1 gives 0.95 * 59 = 56.05, so
    // frame 56.
    const Row rows[] = { { 0.0f, 59 }, { -10.0f, 29 }, { -20.0f, 0 }, { -25.0f, 0 }, { -1.0f, 56 } };

    RVUMeter meter (filmstrip (60, 10, 10, true));
    EXPECT_EQ (meter.getWidth(), 10);
    EXPECT_EQ (meter.getHeight(), 10);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.dB);
        showLevel (meter, row.dB);
        EXPECT_EQ (frameShownAt (snapshotOf (meter), 5, 5), row.frame);
    }
}

TEST (VUMeter, TheBuiltInFilmstripDrawsItsFramesPixelForPixel)
{
    const auto strip = BuiltInPictures::vuFilmstrip();
    RVUMeter meter (strip);
    ASSERT_EQ (meter.getWidth(), 100);
    ASSERT_EQ (meter.getHeight(), 100);

    for (const auto& [dB, frame] : { std::pair { 0.0f, 59 }, std::pair { -10.0f, 29 }, std::pair { -20.0f, 0 } })
    {
        SCOPED_TRACE (dB);
        showLevel (meter, dB);
        const auto picture = snapshotOf (meter);
        // Counted first and checked once, so a wrong frame gives one failure instead of up to
        // 10000.
        int differing = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                differing += picture.getPixelAt (x, y) == strip.getPixelAt (x, frame * 100 + y) ? 0 : 1;
        EXPECT_EQ (differing, 0);
    }
}

TEST (VUMeter, FrameCountsThatFitNoWholePixelAreRefusedAndFramelessPicturesPaintGrey)
{
    RVUMeter tall (filmstrip (100000, 1, 1, true));
    for (const int count : { 0, -3, INT_MIN, 100001, INT_MAX })
        tall.setFrameCount (count);
    EXPECT_EQ (tall.getHeight(), 1);
    // 100000 / 12 = 8333.3 rows, cut to 8333.
    tall.setFrameCount (12);
    EXPECT_EQ (tall.getHeight(), 8333);

    // Frames are stacked from top to bottom, and 20 rows hold no square frame of 300, so the meter
    // is grey until a count is given.
    RVUMeter wide (solidPicture (300, 20));
    wide.setSize (30, 20);
    EXPECT_EQ (snapshotOf (wide).getPixelAt (15, 10), juce::Colour (0xffd3d3d3));
    wide.setFrameCount (2);
    EXPECT_EQ (wide.getWidth(), 300);
    EXPECT_EQ (wide.getHeight(), 10);
    EXPECT_EQ (snapshotOf (wide).getPixelAt (150, 5), juce::Colours::red);

    RVUMeter none { juce::Image() };
    none.setSize (10, 10);
    EXPECT_EQ (snapshotOf (none).getPixelAt (5, 5), juce::Colour (0xffd3d3d3));
}

TEST (LevelMeterDriver, LowersEveryMeterByOneDecibelPerStepUntilItPassesItsLowestLevel)
{
    RLevelMeter meter (BuiltInPictures::meterStrip());
    RVUMeter vu (BuiltInPictures::vuFilmstrip());
    ASSERT_EQ (meter.getLevel(), 0.0f);
    meter.setLevel (-20.0f); // a lower level does not pull the meter down: only the driver does
    vu.setLevel (-20.0f);
    EXPECT_EQ (meter.getLevel(), 0.0f);
    EXPECT_EQ (vu.getLevel(), 0.0f);

    int meterSteps = 0;
    int vuSteps = 0;
    for (int tick = 0; tick < 60; ++tick)
    {
        const float meterBefore = meter.getLevel();
        const float vuBefore = vu.getLevel();
        // Called directly, so the test does not wait for the timer. The meters were not handed to
        // the driver; constructing them was enough.
        RLevelMeterDriver::instance().timerCallback();
        meterSteps += meter.getLevel() != meterBefore ? 1 : 0;
        vuSteps += vu.getLevel() != vuBefore ? 1 : 0;
    }

    // The last of the 31 steps starts at -30, which is not yet below the lowest level, and ends at
    // -31. The remaining ticks change nothing.
    EXPECT_EQ (meterSteps, 31);
    EXPECT_EQ (meter.getLevel(), -31.0f);
    EXPECT_EQ (vuSteps, 21);
    EXPECT_EQ (vu.getLevel(), -21.0f);
}

TEST (LevelMeterDriver, ItsTimerRunsOnlyWhileAMeterExists)
{
    auto isRunning = [] {
        // existingInstance does not create a driver, so asking has no side effect. An earlier test
        // may have left one behind, so null and a stopped timer both count as not running.
        auto* driver = RLevelMeterDriver::existingInstance();
        return driver != nullptr && driver->isTimerRunning();
    };

    EXPECT_FALSE (isRunning());
    auto first = std::make_unique<RLevelMeter> (BuiltInPictures::meterStrip());
    EXPECT_TRUE (isRunning());
    // One step of 1 dB per 50 ms makes a fall of 20 dB a second.
    EXPECT_EQ (RLevelMeterDriver::existingInstance()->getTimerInterval(), 50);
    auto second = std::make_unique<RVUMeter> (BuiltInPictures::vuFilmstrip());
    first.reset();
    EXPECT_TRUE (isRunning());
    second.reset();
    EXPECT_FALSE (isRunning());

    // A meter that goes after the driver (the framework deletes it at shutdown) is safe.
    auto late = std::make_unique<RLevelMeter> (BuiltInPictures::meterStrip());
    delete RLevelMeterDriver::existingInstance();
    EXPECT_EQ (RLevelMeterDriver::existingInstance(), nullptr);
    late.reset();
}
