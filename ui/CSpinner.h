#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** The busy indicator of the loading overlay: a ring of twelve faint petals, cached as an image,
    and a bright petal that moves one place round the ring every 75 ms, each leaving a copy that the
    framework's animator fades out in 500 ms.

    Message thread only. The step timer runs only while the spinner is visible; the overlay makes
    it visible only while the overlay itself is. */
class CSpinner : public juce::Component, private juce::Timer
{
public:
    static constexpr int stepIntervalMs = 75;
    static constexpr int fadeOutMs = 500;
    static constexpr int petalCount = 12;

    /** The moving petal: a short-lived child of the spinner whose destructor leaves a fading copy
        of it behind while the spinner is on screen. */
    class ProgressPetal : public juce::Component
    {
    public:
        explicit ProgressPetal (const juce::Path& outline);
        ~ProgressPetal() override;

        void paint (juce::Graphics& g) override;

    private:
        juce::Path outline;

        JUCE_DECLARE_NON_COPYABLE (ProgressPetal)
    };

    CSpinner();

    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;

    /** Moves the bright petal one place (step 1 to 12, then 1 again). */
    void advance();
    int getStep() const { return step; }
    bool isAnimating() const { return isTimerRunning(); }

private:
    void timerCallback() override;
    juce::AffineTransform rotation (float turns) const;

    int step = 0;
    float petalWidth = 0.0f;
    float petalLength = 0.0f;
    float petalLeft = 0.0f;
    float petalTop = 0.0f;
    /** The petal at the bottom of the ring, as of the last paint. */
    juce::Path petal;
    /** Fractions of a turn: 0, 1/12, ... accumulated in single precision (thirteen values). */
    std::vector<float> angles;

    JUCE_DECLARE_NON_COPYABLE (CSpinner)
};
