#include "MVoice.h"

#include "PitchGainTables.h"
#include "instrument/Enumerations.h"
#include "instrument/Group.h"
#include "instrument/MInstrument.h"
#include "instrument/Zone.h"

#include <cmath>

namespace
{
    // Exponential segments aim past their end points so that they arrive in about one time
    // constant; the fast coefficient fades a full-level voice out in about 44 samples.
    constexpr float attackTarget = 1.5873016f;
    constexpr float releaseTarget = -0.5873016f;
    constexpr float fastReleaseCoef = 0.02242f;
    constexpr double gainRampStep = 0.01;
} // namespace

MVoice::MVoice (MInstrument& owner) : instrument (owner)
{
}

bool MVoice::start (Zone* zone, int note, int velocity, int channel)
{
    if (zone == nullptr)
        return false;

    if (pending)
    {
        pendingZone = zone;
        pendingNote = (std::uint8_t) note;
        pendingVelocity = (std::uint8_t) velocity;
        pendingChannel = (std::uint8_t) channel;
        return false;
    }

    previousFrameLeft = previousFrameRight = 0.0f;
    const InstrumentSettings& settings = instrument.settings;

    if (! playing)
    {
        currentZone = zone;
        mono = zone->mono;
        streamed = settings.diskStreaming != 0;
        sixteenBit = settings.sampleStorage16 != 0;
        streamHalfFrames = settings.streamBufferFrames;
        interpolationKind = settings.interpolation;

        position = (double) zone->settings.sampleStart;
        envelope = 0.0f;
        fastReleasing = false;
        increment = 1.0;
        released = false;
        attackPhase = true;
        currentNote = startNote = (std::uint8_t) note;
        glideRatio = 1.0f;
        baseIncrement = 1.0;

        velocityGain = 1.0f;
        gainLeft = zone->leftGain * zone->volumeGain * velocityGain;
        gainRight = zone->rightGain * zone->volumeGain * velocityGain;

        const float transpose = zone->group != nullptr ? zone->group->settings.transpose : 0.0f;
        float semitones = (transpose * 100.0f + zone->settings.fineTune) / 100.0f;
        if (zone->settings.fixedPitch == 0)
            semitones += (float) (note - zone->settings.rootKey);

        baseIncrement = PitchGainTables::semitoneRatio (semitones) * baseIncrement;
    }

    glideTimeMs = settings.voiceMode != VoiceMode::poly ? settings.glideTime : 0.0f;
    float glideEnd;

    if (playing)
    {
        glideTarget = PitchGainTables::semitoneRatio ((float) (note - startNote));
        currentNote = (std::uint8_t) note;
        glideEnd = glideTarget;
    }
    else
    {
        glideRatio = PitchGainTables::semitoneRatio ((float) (instrument.lastNote() - note));
        glideTarget = 1.0f;
        glideEnd = 1.0f;
    }

    if (glideTimeMs > 0.0f)
        glideStep = (glideEnd - glideRatio) / (glideTimeMs * instrument.sampleRate() / 1000.0f);
    else
        glideRatio = glideEnd;

    if (settings.voiceMode == VoiceMode::poly)
        glideRatio = glideTarget = 1.0f;

    updateIncrement();
    channelTag = (std::uint8_t) channel;
    playing = true;
    released = false;
    attackPhase = true;
    sustained = false;
    return true;
}

void MVoice::updateIncrement()
{
    float ratio = instrument.pitchBendRatio() * glideRatio;

    if (instrument.settings.lfoDestination == LfoDestination::pitch)
        ratio *= PitchGainTables::semitoneRatio (instrument.lfoOutput() * instrument.settings.lfoDepth);

    increment = (double) (float) baseIncrement * ratio;
}

bool MVoice::render (float& left, float& right)
{
    if (! playing)
        return false;

    left = right = 0.0f;
    readInterpolated ((float) position, left, right);

    tickEnvelope();
    left *= envelope;
    right *= envelope;

    const Zone& zone = *currentZone;
    const double targetLeft = zone.leftGain * zone.volumeGain * velocityGain;
    const double targetRight = zone.rightGain * zone.volumeGain * velocityGain;
    const auto ramp = [] (double& gain, double target) {
        if (std::abs (target - gain) < gainRampStep)
            gain = target;
        else
            gain += target > gain ? gainRampStep : -gainRampStep;
    };
    ramp (gainLeft, targetLeft);
    ramp (gainRight, targetRight);
    left *= (float) gainLeft;
    right *= (float) gainRight;

    if (glideTimeMs > 0.0f)
    {
        if (std::abs (glideStep) > std::abs (glideTarget - glideRatio))
            glideRatio = glideTarget;
        else
            glideRatio += glideStep;

        updateIncrement();
    }
    else if (instrument.isPitchBendRamping() || instrument.settings.lfoDepth > 0.0f)
    {
        updateIncrement();
    }

    double next = position + increment;
    if (zone.settings.playMode == PlayMode::loop && next >= (double) zone.settings.loopEnd)
        next = (double) zone.settings.loopStart + (next - (double) zone.settings.loopEnd);

    position = next;
    if (next >= (double) zone.settings.sampleEnd)
        stop();

    return playing;
}

void MVoice::tickEnvelope()
{
    const Zone& zone = *currentZone;

    if (released)
    {
        if (zone.releaseCoef == 0.0f)
            envelope = 0.0f;

        const float k = (pending || fastReleasing) ? fastReleaseCoef : zone.releaseCoef;
        envelope += (releaseTarget - envelope) * k;

        if (envelope <= 0.0f)
            stop();
    }
    else if (attackPhase)
    {
        envelope += (attackTarget - envelope) * zone.attackCoef;

        if (envelope > 1.0f)
        {
            envelope = 1.0f;
            attackPhase = false;
        }
    }
    else if (zone.decayCoef != 0.0f)
    {
        envelope += (zone.sustainGain - envelope) * zone.decayCoef;
    }
}

void MVoice::readInterpolated (float, float& left, float& right)
{
    // Zones carry no sample memory yet: every voice plays silence.
    left = right = 0.0f;
}

void MVoice::readFrame (std::uint64_t, float& left, float& right, bool)
{
    left = right = 0.0f;
}

void MVoice::release()
{
    if (playing)
        released = true;
}

void MVoice::fastRelease()
{
    if (playing)
    {
        released = true;
        fastReleasing = true;
    }
}

void MVoice::stop()
{
    playing = false;
    fastReleasing = false;

    if (pending)
    {
        pending = false;
        start (pendingZone, pendingNote, pendingVelocity, pendingChannel);
    }
}

void MVoice::steal()
{
    if (pending)
    {
        stop();
    }
    else
    {
        pending = true;
        release();
    }
}

void MVoice::cancelPending()
{
    pending = false;
    pendingZone = nullptr;
}

bool MVoice::isPendingFor (int note, int channel) const
{
    return pending && pendingNote == note && (pendingChannel == channel || pendingChannel == 0);
}
