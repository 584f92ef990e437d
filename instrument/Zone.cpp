#include "Zone.h"

#include "Group.h"
#include "MInstrument.h"
#include "Enumerations.h"

#include <algorithm>
#include <cmath>

Zone::Zone (MInstrument& owner)
    : instrument (&owner),
      streamed (owner.settings.diskStreaming != 0),
      storage16 (owner.settings.sampleStorage16 != 0),
      preloadFrames (owner.settings.streamBufferFrames)
{
}

Zone::~Zone()
{
    instrument->stopAllVoices();
}

namespace
{
    float envelopeCoefficient (float timeMs, float sampleRate)
    {
        return (float) (1.0 - std::exp (-1.0 / (timeMs * sampleRate / 1000.0)));
    }
} // namespace

void Zone::updatePlaybackValues()
{
    const float sampleRate = instrument->sampleRate();

    float attackScale = 1.0f, decayScale = 1.0f, sustainScale = 1.0f, releaseScale = 1.0f;
    float groupGainDb = 0.0f, groupPan = 0.0f;

    if (group != nullptr)
    {
        attackScale = group->settings.attackScale;
        decayScale = group->settings.decayScale;
        sustainScale = group->settings.sustainScale;
        releaseScale = group->settings.releaseScale;
        groupGainDb = group->settings.gain;
        groupPan = group->settings.pan;
    }

    const float attackMs = settings.attack * attackScale;
    float decayMs = settings.decay * decayScale;
    float releaseMs = settings.release * releaseScale;
    const float sustainDb = std::min (0.0f, settings.sustain + (sustainScale - 1.0f) * 30.0f);

    if (sustainDb < 0.0f && decayMs == 0.0f)
        decayMs = 1.0f;

    if (releaseMs <= 0.0f && settings.playMode != PlayMode::oneShot)
        releaseMs = 1.0f;

    attackCoef = attackMs > 0.0f ? envelopeCoefficient (attackMs, sampleRate) : 1.0f;
    decayCoef = decayMs > 0.0f ? envelopeCoefficient (decayMs, sampleRate) : 0.0f;
    releaseCoef = releaseMs > 0.0f ? envelopeCoefficient (releaseMs, sampleRate) : 0.0f;
    sustainGain = std::pow (10.0f, sustainDb / 20.0f);

    if (group != nullptr && groupGainDb <= -30.0f)
        volumeGain = 0.0f;
    else
        volumeGain = std::pow (10.0f, (settings.volume + groupGainDb) / 20.0f);

    const float pan = std::clamp (settings.pan + groupPan, -1.0f, 1.0f);
    leftGain = pan <= 0.0f ? 1.0f : 1.0f - pan;
    rightGain = pan <= 0.0f ? 1.0f + pan : 1.0f;
}
