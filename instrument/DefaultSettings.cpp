/*
 * Fills settings records with their starting values, newInstrument building a whole record and
 * applySoundDefaults only its sound part.
 */
#include "DefaultSettings.h"

namespace DefaultSettings
{
void applySoundDefaults (InstrumentSettings& s)
{
    s.interpolation = 2;
    s.velocityCurve = 0;
    s.masterVolume = 0.0f;
    s.masterPan = 0.0f;
    s.lfoShape = 0;
    s.lfoDestination = 1;
    s.lfoDepthSource = 1;
    s.lfoRate = 3.0f;
    s.lfoDepth = 0.0f;
    s.reverbSend = 0.0f;
    s.velocityFloor = -48;
    s.velocitySpan = 0;
    s.outputClip = 1;
    s.distortionDrive = 1.0f;
    s.distortionGain = 0.7f;
    s.distortionMix = 0.5f;
    s.delayTime = 0.25f;
    s.delayFeedback = 0.01f;
    s.delayMix = 0.5f;
    s.chorusFrequency = 0.5f;
    s.chorusMod = 0.5f;
    s.chorusMix = 0.5f;
    s.reverbSize = 0.6f;
    s.reverbDamping = 1.0f;
    s.reverbWidth = 0.7f;
    s.reverbMix = 0.5f;
}

InstrumentSettings newInstrument()
{
    // Zeroed first, so that a field assigned nowhere below starts at zero and not at a random
    // value.
    InstrumentSettings s {};
    // These settings exist twice in the record, as a plain and a stored field; a changed default
    // must go into both.
    s.streamBufferFrames = s.storedStreamBufferFrames = 44100;
    s.sampleStorage16 = s.storedSampleStorage16 = 1;
    s.diskStreaming = s.storedDiskStreaming = 1;
    s.polyphony = s.storedPolyphony = 32;
    applySoundDefaults (s);
    return s;
}
} // namespace DefaultSettings
