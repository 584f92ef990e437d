/*
 * Works out the song position that a processor asks for during a block. The sample position set by
 * the render loop becomes seconds, which select the tempo, the time signature and the quarter-note
 * count.
 */
#include "SongPlayHead.h"

#include <cmath>

juce::Optional<juce::AudioPlayHead::PositionInfo> SongPlayHead::getPosition() const
{
    const double now = seconds();
    const auto& tempo = schedule.tempoAt (now);
    const auto& signature = schedule.timeSignatureAt (now);

    // Bars counted from the last time-signature change, whose start is taken as a bar line.
    const double quarterNotes = schedule.quarterNotesAt (now);
    const double signatureStart = schedule.quarterNotesAt (signature.startSeconds);
    // The 4.0 keeps the division fractional: 7/8 gives 3.5 quarters. For 6/8 starting at quarter
    // 8, a bar is 3 quarters, so position 15.5 lies floor(7.5 / 3) = 2 bars on and its bar began
    // at quarter 14.
    const double quartersPerBar = signature.numerator * 4.0 / signature.denominator;
    const double barsSinceSignature = std::floor ((quarterNotes - signatureStart) / quartersPerBar);

    PositionInfo info;
    info.setTimeInSamples (position);
    info.setTimeInSeconds (now);
    info.setBpm (tempo.bpm);
    info.setTimeSignature (TimeSignature { signature.numerator, signature.denominator });
    info.setPpqPosition (quarterNotes);
    info.setPpqPositionOfLastBarStart (signatureStart + barsSinceSignature * quartersPerBar);
    info.setIsPlaying (true);
    info.setIsRecording (false);
    info.setIsLooping (false);
    return info;
}
