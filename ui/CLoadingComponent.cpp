/*
 * Lays out and colours a waiting screen whose spinner and progress bar are switched on and off
 * together with it, while the label stays a visible child throughout.
 */
#include "CLoadingComponent.h"

CLoadingComponent::CLoadingComponent()
{
    label.setJustificationType (juce::Justification::centred);

    addChildComponent (progressBar);
    addAndMakeVisible (label);
    addChildComponent (spinner);
    visibilityChanged();
}

void CLoadingComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();

    // In a 600 by 250 editor the spinner sits at 275, 62, the label runs from 122 to 172 and the
    // bar starts at 182.
    spinner.setBounds ((width - 50) / 2, (height - 125) / 2, 50, 50);
    label.setBounds (0, spinner.getBottom() + 10, width, 50);
    progressBar.setBounds (50, label.getBottom() + 10, width - 100, 25);
}

void CLoadingComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void CLoadingComponent::visibilityChanged()
{
    progressBar.setVisible (isVisible());
    spinner.setVisible (isVisible());
}

void CLoadingComponent::setColour (juce::Colour colour)
{
    backgroundColour = colour;
    label.setColour (juce::Label::textColourId, colour.contrasting (0.7f));
    progressBar.setColour (juce::ProgressBar::foregroundColourId, colour.contrasting (0.5f));
    progressBar.setColour (juce::ProgressBar::backgroundColourId, colour);
    repaint();
}

void CLoadingComponent::setProgress (double newProgress)
{
    progress = newProgress;
}
