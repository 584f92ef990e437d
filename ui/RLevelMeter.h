#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A peak meter drawn from a picture. A filling meter reveals the picture in proportion to the
    level between its lowest and highest level (from the left when the picture is wider than tall,
    from the bottom otherwise); a glowing meter shows the whole picture, more opaque the louder.
    The level only rises through setLevel; the process-wide RLevelMeterDriver lowers it by 1 dB
    every 50 ms until it has passed the lowest level.

    Message thread only. */
class RLevelMeter : public juce::Component
{
public:
    /** Every level given to a meter is limited to this many dB either side of 0, so that a meter
        always falls silent in a bounded number of steps. */
    static constexpr float levelLimitDb = 200.0f;

    /** Registers the meter with the driver; the level starts at 0 dB and falls from there. */
    explicit RLevelMeter (const juce::Image& picture);
    ~RLevelMeter() override;

    /** Keeps the picture and takes its logical size, keeping the meter's position. */
    void setImage (const juce::Image& picture);

    void setLowest (float dB);
    /** Taken only while the present highest level lies above the present lowest level. */
    void setHighest (float dB);
    void setGlowing (bool shouldGlow);

    /** Raises the level to dB when dB is above it; a lower or non-number level changes nothing. */
    void setLevel (float dB);
    float getLevel() const { return level; }

    /** Called by the driver's timer: while the level is at or above the lowest level, lowers it by
        1 dB and repaints. Returns whether the level fell. */
    bool fall();

    void paint (juce::Graphics& g) override;

protected:
    static float limitDb (float dB);

    juce::Image picture;
    bool glowing = false;
    float lowest = -30.0f;
    float highest = 0.0f;
    float level = -30.0f;
    bool horizontal = false;
    int scale = 1;

private:
    float fillFraction() const;
    float glowOpacity() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RLevelMeter)
};
