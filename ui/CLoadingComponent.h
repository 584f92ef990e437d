#pragma once

#include "CSpinner.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The overlay that covers the editor while an instrument loads: a spinner, "Please wait..." and a
    progress bar, in the instrument's colour. Not opaque.

    Message thread only. The spinner and the progress bar (each has its own timer) are visible only
    while the overlay is, so a hidden overlay runs no timer. */
class CLoadingComponent : public juce::Component
{
public:
    CLoadingComponent();

    void resized() override;
    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;

    using juce::Component::setColour;
    /** The background in the instrument's colour, the text and the bar's fill contrasting with it. */
    void setColour (juce::Colour colour);

    /** Below 0 the bar runs without a figure; from 0 to 1 it fills and shows the percentage. */
    void setProgress (double newProgress);

private:
    /** Written here on the message thread; read by the progress bar's timer there. */
    double progress = -1.0;
    juce::ProgressBar progressBar { progress };
    juce::Label label { "Hint", "Please wait..." };
    CSpinner spinner;
    juce::Colour backgroundColour { 0xffd3d3d3 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CLoadingComponent)
};
