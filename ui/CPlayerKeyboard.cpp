/*
 * Sizes the keys from the component's width whenever it is resized, and labels only the white keys
 * whose note number is a multiple of 12.
 */
#include "CPlayerKeyboard.h"

CPlayerKeyboard::CPlayerKeyboard (juce::MidiKeyboardState& state)
    : juce::MidiKeyboardComponent (state, horizontalKeyboard)
{
    setScrollButtonsVisible (false);
}

void CPlayerKeyboard::setCLabelsShown (bool shown)
{
    cLabelsShown = shown;
    repaint();
}

int CPlayerKeyboard::whiteKeyCount (int lowestNote, int highestNote)
{
    int count = 0;
    for (int note = lowestNote; note <= highestNote; ++note)
        if (! juce::MidiMessage::isMidiNoteBlack (note))
            ++count;
    return count;
}

void CPlayerKeyboard::resized()
{
    juce::MidiKeyboardComponent::resized();

    if (getWidth() < 1)
        return;

    // Both range ends count: notes 0 to 127 hold 75 white keys, so a width of 750 gives 10 pixels
    // each.
    const int whiteKeys = whiteKeyCount (getRangeStart(), getRangeEnd());
    if (whiteKeys < 1)
        return;

    const float keyWidthPixels = (float) getWidth() / (float) whiteKeys;
    // Setting a new key width lays the keyboard out again through resized, so an unchanged width
    // must stop here.
    if (keyWidthPixels > 0.0f && keyWidthPixels != getKeyWidth())
        setKeyWidth (keyWidthPixels);
}

juce::String CPlayerKeyboard::getWhiteNoteText (int midiNoteNumber)
{
    if (! cLabelsShown || midiNoteNumber % 12 != 0)
        return {};

    return juce::MidiMessage::getMidiNoteName (midiNoteNumber, true, true, getOctaveForMiddleC());
}
