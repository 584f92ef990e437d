/*
 * Plays one note of a sample zone: start sets pitch, gains and envelope, then each output sample
 * is read, scaled by them and followed by a step of the position. render works sample by sample.
 * renderSpan works in blocks, by a steady path when only the pitch can change, or by a plan that
 * is worked out first and played afterwards; both have to follow the steps of renderSample. A
 * stolen voice fades out with its next note queued, and stop() starts that note, so zone and
 * position can change in the middle of a sample.
 */
#include "MVoice.h"

#include "MDSVoice.h"
#include "MLFO.h"
#include "PitchGainTables.h"
#include "instrument/Enumerations.h"
#include "instrument/Group.h"
#include "instrument/MInstrument.h"
#include "instrument/MSoundFile.h"

#include <algorithm>
#include <cmath>

namespace
{
    // The envelope segments aim past their end points so that they arrive in about one time
    // constant; the fast coefficient fades a full-level voice out in about 44 samples.
    constexpr float attackTarget = 1.5873016f;
    constexpr float releaseTarget = -0.5873016f;
    constexpr float fastReleaseCoef = 0.02242f;
    constexpr double gainRampStep = 0.01;

    // Far beyond any pitch a zone can ask for; keeps a corrupt tuning from running the position
    // out of range.
    constexpr double maxIncrement = 1.0e6;
    // Spans start below this position, so that every position in a span (at most maxSpan steps
    // of maxIncrement further) is a frame index that fits in 32 bits.
    constexpr double maxSpanPosition = 1.8e9;

    double rampGain (double gain, double target)
    {
        // Landing exactly on the target lets isSteady compare gains for equality. From 0.2 to 0.5
        // the ramp takes about 30 samples.
        if (std::abs (target - gain) < gainRampStep)
            return target;

        return gain + (target > gain ? gainRampStep : -gainRampStep);
    }

    // The view only borrows the zone's buffers. Callers rule out an empty zone first, since its
    // last frame would come out as -1.
    VoiceKernels::FrameWindow memoryOf (const Zone& zone)
    {
        return { zone.int16Data.get(), zone.floatData.get(), zone.memoryChannels, 0, zone.memoryFrames - 1, zone.memoryFrames - 1 };
    }
} // namespace

//==================================================================================================
MVoice::MVoice (MInstrument& owner) : MVoice (owner, false)
{
}

// The flag must be true only for an MDSVoice, because renderSpan casts on it alone.
MVoice::MVoice (MInstrument& owner, bool isStreamingVoice)
    : instrument (owner),
      streamingVoice (isStreamingVoice)
{
}

// Returns true if the note took effect now, false if it was refused or queued. A silent voice gets
// a full set-up; one already sounding keeps its zone, position, gains and envelope level and only
// moves to the new pitch.
bool MVoice::start (Zone* zone, int note, int velocity, int channel)
{
    if (zone == nullptr)
        return false;

    // The voice is fading out for a steal, so the note waits for stop(). A later start during the
    // same fade replaces the queued note.
    if (pending)
    {
        pendingZone = zone;
        pendingNote = (std::uint8_t) note;
        pendingVelocity = (std::uint8_t) velocity;
        pendingChannel = (std::uint8_t) channel;
        return false;
    }

    const InstrumentSettings& settings = instrument.settings;

    if (! playing)
    {
        currentZone = zone;
        mono = zone->mono;
        sixteenBit = settings.sampleStorage16 != 0;
        // Taken once per fresh start, so a changed setting does not switch the interpolation of a
        // sounding note.
        interpolationKind = settings.interpolation;

        position = (double) zone->settings.sampleStart;
        envelope = 0.0f;
        fastReleasing = false;
        increment = 1.0;
        released = false;
        attackPhase = true;
        currentNote = startNote = (std::uint8_t) note;
        glideRatio = 1.0f;

        // Without a sample file the ratio below becomes 1. A 44100 Hz file at 48000 Hz output
        // advances 0.91875 frames per sample.
        const float fileRate = zone->sampleFile != nullptr ? (float) zone->sampleFile->sampleRate()
                                                           : instrument.sampleRate();
        baseIncrement = fileRate / instrument.sampleRate();

        const float curve = MLFO::velocityCurveValue (settings.velocityCurve, velocity);
        const auto floorDb = (float) settings.velocityFloor;
        const auto spanDb = (float) settings.velocitySpan;
        // With a floor of -30, a span of 10 and a curve value of 0.5, this is -30 + 0.5 x 20 = -20
        // dB.
        velocityGain = PitchGainTables::decibelGain (floorDb + curve * std::abs (floorDb + spanDb));

        gainLeft = zone->leftGain * zone->volumeGain * velocityGain;
        gainRight = zone->rightGain * zone->volumeGain * velocityGain;

        const float transpose = zone->group != nullptr ? zone->group->settings.transpose : 0.0f;
        // Transpose counts semitones and fineTune hundredths of one: 2 and 50 make 2.5 semitones.
        float semitones = (transpose * 100.0f + zone->settings.fineTune) / 100.0f;
        // With a fixed pitch the key has no influence; otherwise note 72 on root key 60 adds 12
        // semitones and doubles the increment.
        if (zone->settings.fixedPitch == 0)
            semitones += (float) (note - zone->settings.rootKey);

        baseIncrement = PitchGainTables::semitoneRatio (semitones) * baseIncrement;
        // NaN is tested first because clamp would let it through. An increment of 0 holds the
        // position where it is.
        baseIncrement = std::isnan (baseIncrement) ? 0.0 : std::clamp (baseIncrement, 0.0, maxIncrement);

        // After the first gains: they start with the velocity and ramp to the targets without it.
        if (zone->settings.ignoreVelocity != 0)
            velocityGain = 1.0f;
    }

    glideTimeMs = settings.voiceMode != VoiceMode::poly ? settings.glideTime : 0.0f;
    float glideEnd;

    if (playing)
    {
        // baseIncrement still belongs to startNote, so the target is relative to that note and not
        // to the previous one: started on 60 and now asked for 67, the ratio goes to that of 7
        // semitones, about 1.5.
        glideTarget = PitchGainTables::semitoneRatio ((float) (note - startNote));
        currentNote = (std::uint8_t) note;
        glideEnd = glideTarget;
    }
    else
    {
        // A fresh note glides from the pitch of the last note to its own: after note 60, note 72
        // begins at ratio 0.5 and ends at 1. lastNote() must therefore still give the earlier note
        // at this point.
        glideRatio = PitchGainTables::semitoneRatio ((float) (instrument.lastNote() - note));
        glideTarget = 1.0f;
        glideEnd = 1.0f;
    }

    // The glide is linear in the ratio, not in semitones. From 0.5 to 1 in 100 ms at 44100 Hz it
    // takes 4410 steps of about 0.000113.
    if (glideTimeMs > 0.0f)
        glideStep = (glideEnd - glideRatio) / (glideTimeMs * instrument.sampleRate() / 1000.0f);
    else
        glideRatio = glideEnd;

    if (settings.voiceMode == VoiceMode::poly)
        glideRatio = glideTarget = 1.0f;

    updateIncrement();
    channelTag = (std::uint8_t) channel;
    playing = true;
    // For a voice already sounding this begins the attack again from the present envelope level,
    // so the level does not jump.
    released = false;
    attackPhase = true;
    sustained = false;
    return true;
}

// Used by start, which has no per-sample pitch values at hand and takes bend and LFO from the
// instrument as they stand.
void MVoice::updateIncrement()
{
    PitchModulation pitch;
    pitch.bendRatio = instrument.pitchBendRatio();

    if (instrument.settings.lfoDestination == LfoDestination::pitch)
        pitch.lfoRatio = PitchGainTables::semitoneRatio (instrument.lfoOutput() * instrument.settings.lfoDepth);

    updateIncrement (pitch);
}

bool MVoice::render (float& left, float& right)
{
    PitchModulation pitch;
    pitch.bendRatio = instrument.pitchBendRatio();
    // Tells renderSample to work out the increment anew. When it is false and no glide time is
    // set, the stored increment already holds the resting bend.
    pitch.active = instrument.isPitchBendRamping() || instrument.settings.lfoDepth > 0.0f;

    if (instrument.settings.lfoDestination == LfoDestination::pitch)
        pitch.lfoRatio = PitchGainTables::semitoneRatio (instrument.lfoOutput() * instrument.settings.lfoDepth);

    return renderSample (left, right, pitch);
}

// Returns whether the voice still plays afterwards. A silent voice leaves left and right
// untouched; a voice that ends in this sample has still written them.
bool MVoice::renderSample (float& left, float& right, const PitchModulation& pitch)
{
    if (! playing)
        return false;

    left = right = 0.0f;
    if (streamingVoice)
        readInterpolated (position, left, right);
    else
        readMemory (position, left, right);

    // A queued note that starts within this sample takes its pitch from this sample's bend
    // and LFO, as a note started by an event would.
    const bool wasPending = pending;

    // This can stop the old note and start the queued one, so the zone is looked up only
    // afterwards. The frame just read belongs to the old note, but the new envelope of 0 silences
    // it.
    tickEnvelope();
    if (wasPending && ! pending && playing)
        updateIncrement (pitch);

    left *= envelope;
    right *= envelope;

    // Gains follow the zone's values (volume, pan) at no more than 0.01 per sample.
    const Zone& z = *currentZone;
    gainLeft = rampGain (gainLeft, z.leftGain * z.volumeGain * velocityGain);
    gainRight = rampGain (gainRight, z.rightGain * z.volumeGain * velocityGain);
    left *= (float) gainLeft;
    right *= (float) gainRight;

    if (glideTimeMs > 0.0f)
    {
        // A step that would overshoot lands on the target: from 0.99 towards 1 with a step of 0.02
        // the ratio becomes 1. Further samples then stay there.
        if (std::abs (glideStep) > std::abs (glideTarget - glideRatio))
            glideRatio = glideTarget;
        else
            glideRatio += glideStep;

        // With a glide time set the increment is renewed at each sample, even after arrival, so
        // pitch.active need not be asked.
        updateIncrement (pitch);
    }
    else if (pitch.active)
    {
        updateIncrement (pitch);
    }

    double next = position + increment;
    // The overshoot is carried into the loop to keep the pitch exact: with a loop from 100 to 200,
    // 200.75 becomes 100.75. The wrap also applies during the release.
    if (z.settings.playMode == PlayMode::loop && next >= (double) z.settings.loopEnd)
        next = (double) z.settings.loopStart + (next - (double) z.settings.loopEnd);

    // Stored before stop(), because a queued note started there sets its own position, which must
    // not be overwritten.
    position = next;
    if (next >= (double) z.settings.sampleEnd)
    {
        stop();
        if (playing)
            updateIncrement (pitch);
    }

    return playing;
}

// Advances the envelope by one sample. It may call stop(), after which the voice can already hold
// a different note.
void MVoice::tickEnvelope()
{
    const Zone& z = *currentZone;

    if (released)
    {
        // A zone without release time ends in this very sample, whichever coefficient is chosen
        // below: the level is 0 and can only stay there or fall.
        if (z.releaseCoef == 0.0f)
            envelope = 0.0f;

        const float k = (pending || fastReleasing) ? fastReleaseCoef : z.releaseCoef;
        // The target lies below zero, so the level crosses zero after a finite number of samples
        // instead of creeping towards it.
        envelope += (releaseTarget - envelope) * k;

        if (envelope <= 0.0f)
            stop();
    }
    else if (attackPhase)
    {
        envelope += (attackTarget - envelope) * z.attackCoef;

        if (envelope > 1.0f)
        {
            envelope = 1.0f;
            attackPhase = false;
        }
    }
    else if (z.decayCoef != 0.0f)
    {
        // Closes a fixed share of the distance: from 1 towards 0.5 with a coefficient of 0.1 the
        // next level is 0.95. A coefficient of 0 holds the level.
        envelope += (z.sustainGain - envelope) * z.decayCoef;
    }
}

// Splits the position into frame and fraction, so 10.25 reads at frame 10 with fraction 0.25. A
// zone with no frames in memory gives silence.
void MVoice::readMemory (double at, float& left, float& right) const
{
    const Zone& z = *currentZone;
    const auto i = (std::uint64_t) at;
    const auto x = (float) (at - (double) i);

    if (z.memoryFrames <= 0)
        left = right = 0.0f;
    else
        VoiceKernels::interpolateAt (interpolationKind, memoryOf (z), i, x, mono, left, right);
}

// renderSample comes here only for a streaming voice; this version reads the frames held in
// memory.
void MVoice::readInterpolated (double at, float& left, float& right)
{
    readMemory (at, left, right);
}

// Fetches a single frame by interpolating with a fraction of 0; the last argument is ignored here.
void MVoice::readFrame (std::uint64_t index, float& left, float& right, bool)
{
    const Zone& z = *currentZone;

    if (z.memoryFrames <= 0)
        left = right = 0.0f;
    else
        VoiceKernels::interpolateAt (0, memoryOf (z), index, 0.0f, false, left, right);
}

//==================================================================================================
int MVoice::renderSpan (float* left, float* right, const PitchModulation* pitch, int numSamples, SpanPitch spanPitch)
{
    if (! playing || numSamples <= 0)
        return 0;

    // The step and plan buffers hold one span, so fewer samples than asked may be returned and the
    // caller has to continue from the count it gets.
    numSamples = std::min (numSamples, maxSpan);

    // Only MDSVoice makes a streaming voice.
    if (streamingVoice)
        return static_cast<MDSVoice&> (*this).renderStreamedSpan (left, right, pitch, numSamples, spanPitch);

    const Zone& z = *currentZone;
    // The sample path can run without usable data: a zone with no frames gives silence while
    // envelope and position still advance.
    if (z.memoryFrames <= 0 || (z.memoryChannels != 1 && z.memoryChannels != 2) || (z.int16Data == nullptr && z.floatData == nullptr))
        return renderSpanPerSample (left, right, pitch, numSamples);

    return renderSpanFrom (memoryOf (z), left, right, pitch, numSamples, spanPitch);
}

int MVoice::renderSpanFrom (const FrameWindow& window, float* left, float* right, const PitchModulation* pitch, int numSamples,
                            SpanPitch spanPitch)
{
    if (interpolationKind < 0 || interpolationKind > 2 || position >= maxSpanPosition)
        return renderSpanPerSample (left, right, pitch, numSamples);

    const Zone& z = *currentZone;
    int done = 0;

    // playSteady may return early; the planner then takes over the rest from the position and
    // increment it leaves.
    if (isSteady())
    {
        // The envelope and gains repeat their values; the increment stays, or follows this
        // span's bend and LFO (always, while a glide holds at its target).
        VoiceKernels::SteadyVoice voice { position, increment, nullptr, increment,
                                          (double) z.settings.loopStart, (double) z.settings.loopEnd, (double) z.settings.sampleEnd,
                                          z.settings.playMode == PlayMode::loop, mono,
                                          envelope, (float) gainLeft, (float) gainRight };

        double steps[maxSpan];
        const bool gliding = glideTimeMs > 0.0f;
        if (gliding || spanPitch.kind != SpanPitch::steady)
        {
            // Rounded to float first, as in planSpan, so that both paths reach the same steps.
            const auto base = (double) (float) baseIncrement;

            if (! gliding && spanPitch.ratios != nullptr && glideRatio == 1.0f)
            {
                // Without a glide every step is the base increment times the span's shared
                // ratio of that sample: (bend x 1) x LFO is bend x LFO.
                VoiceKernels::stepsFromRatios (base, spanPitch.ratios, steps, numSamples);
                voice.largestStep = std::max (voice.largestStep, base * (double) spanPitch.largestRatio);
            }
            else if (! gliding && spanPitch.kind == SpanPitch::everySampleActive)
            {
                // Every sample takes its own step: no step carries over, and the loop runs
                // without branches. The largest step is sought four ways at once (the steps are
                // never NaN, so the order does not matter), which spares a chain of comparisons
                // each waiting for the one before.
                const float glide = glideRatio;
                const auto stepAt = [&] (int k) { return base * (pitch[k].bendRatio * glide * pitch[k].lfoRatio); };
                double largest[4] = { voice.largestStep, voice.largestStep, voice.largestStep, voice.largestStep };
                int k = 0;

                for (; k + 4 <= numSamples; k += 4)
                    for (int j = 0; j < 4; ++j)
                    {
                        steps[k + j] = stepAt (k + j);
                        largest[j] = std::max (largest[j], steps[k + j]);
                    }

                for (; k < numSamples; ++k)
                {
                    steps[k] = stepAt (k);
                    largest[0] = std::max (largest[0], steps[k]);
                }

                voice.largestStep = std::max (std::max (largest[0], largest[1]), std::max (largest[2], largest[3]));
            }
            else
            {
                // A sample without active modulation repeats the step before it: with an increment
                // of 1.0 and only sample 2 active at 1.01, the steps are 1.0, 1.0, 1.01, 1.01.
                double previous = increment;
                for (int k = 0; k < numSamples; ++k)
                {
                    if (gliding || pitch[k].active)
                        previous = base * (pitch[k].bendRatio * glideRatio * pitch[k].lfoRatio);

                    steps[k] = previous;
                    voice.largestStep = std::max (voice.largestStep, previous);
                }
            }

            voice.steps = steps;
        }

        done = VoiceKernels::playSteady (interpolationKind, voice, window, left, right, numSamples);

        position = voice.position;
        increment = voice.increment;
        if (done == numSamples)
            return done;
    }

    SpanPlan plan;
    // planSpan already moves the voice's state past the planned samples; playPlan then makes the
    // sound from the recorded values alone.
    const int planned = planSpan (plan, pitch + done, numSamples - done);

    VoiceKernels::playPlan (interpolationKind, plan, planned, window, mono, left + done, right + done);

    done += planned;
    if (done == numSamples)
        return done;

    // The sample after the plan stops the voice, or starts its queued note.
    return done + renderSpanPerSample (left + done, right + done, pitch + done, 1);
}

// A released voice does not count as steady, so a fade, with or without a queued note, goes
// through the planner.
bool MVoice::isSteady() const
{
    // Envelope in its sustain (or settled on its way there), gains at their targets, glide at
    // its target: every sample repeats these values.
    const Zone& z = *currentZone;
    // The test is for an exact repeat: the decay is settled once its next step is too small to
    // change the float.
    const bool envelopeSettled = ! released && ! attackPhase
                                 && (z.decayCoef == 0.0f || envelope + (z.sustainGain - envelope) * z.decayCoef == envelope);
    const bool gainsSettled = gainLeft == (double) (z.leftGain * z.volumeGain * velocityGain)
                              && gainRight == (double) (z.rightGain * z.volumeGain * velocityGain);
    const bool glideSettled = glideTimeMs <= 0.0f
                              || (std::abs (glideStep) > std::abs (glideTarget - glideRatio) ? glideTarget : glideRatio + glideStep) == glideRatio;

    return envelopeSettled && gainsSettled && glideSettled;
}

// Returns the number of samples after which the voice still plays; the one in which it ends for
// good is not counted.
int MVoice::renderSpanPerSample (float* left, float* right, const PitchModulation* pitch, int numSamples)
{
    for (int k = 0; k < numSamples; ++k)
    {
        const bool wasPending = pending;

        if (! renderSample (left[k], right[k], pitch[k]))
            return k;

        // Stops after the sample that started the queued note, because the caller chose its path
        // and window for the old zone. The next span chooses again.
        if (wasPending && ! pending)
            return k + 1;
    }

    return numSamples;
}

// Works on local copies, so a sample given up halfway leaves no trace in the voice. Any change to
// the steps of renderSample or tickEnvelope has to be made here too.
int MVoice::planSpan (SpanPlan& plan, const PitchModulation* pitch, int numSamples)
{
    // The same steps as renderSample, without the reads, for as long as the voice neither stops
    // nor starts its queued note; the state is committed up to the sample before that.
    const Zone& z = *currentZone;
    const bool looping = z.settings.playMode == PlayMode::loop;
    const auto loopStart = (double) z.settings.loopStart;
    const auto loopEnd = (double) z.settings.loopEnd;
    const auto sampleEnd = (double) z.settings.sampleEnd;
    const double targetLeft = z.leftGain * z.volumeGain * velocityGain;
    const double targetRight = z.rightGain * z.volumeGain * velocityGain;
    const float sustainGain = z.sustainGain, decayCoef = z.decayCoef;

    double at = position;
    double step = increment;
    float level = envelope;
    double gainL = gainLeft, gainR = gainRight;
    float glide = glideRatio;
    // Range of frames the plan starts its reads from; an empty plan leaves the two crossed, with
    // highest at -1.
    std::int64_t lowest = INT64_MAX, highest = -1;
    int k = 0;

    const auto nextGlide = [this] (float ratio) {
        return std::abs (glideStep) > std::abs (glideTarget - ratio) ? glideTarget : ratio + glideStep;
    };

    // Can be chosen once for the span, since nothing in the loop changes pending or fastReleasing.
    const float releaseCoef = (pending || fastReleasing) ? fastReleaseCoef : z.releaseCoef;
    const bool releaseFromZero = z.releaseCoef == 0.0f;
    const float attackCoef = z.attackCoef;
    bool attacking = attackPhase;

    for (; k < numSamples; ++k)
    {
        const auto i = (std::int64_t) at;

        float nextLevel = level;
        bool nextAttacking = attacking;

        if (released)
        {
            if (releaseFromZero)
                nextLevel = 0.0f;

            nextLevel += (releaseTarget - nextLevel) * releaseCoef;
            // Left unrecorded, so that renderSample repeats this sample in full and stop() deals
            // with the ending and the queued note.
            if (nextLevel <= 0.0f)
                break;
        }
        else if (attacking)
        {
            nextLevel += (attackTarget - nextLevel) * attackCoef;
            if (nextLevel > 1.0f)
            {
                nextLevel = 1.0f;
                nextAttacking = false;
            }
        }
        else if (decayCoef != 0.0f)
        {
            nextLevel += (sustainGain - nextLevel) * decayCoef;
        }

        const double nextGainL = rampGain (gainL, targetLeft);
        const double nextGainR = rampGain (gainR, targetRight);

        float nextGlideRatio = glide;
        double nextStep = step;
        if (glideTimeMs > 0.0f)
        {
            nextGlideRatio = nextGlide (glide);
            nextStep = (double) (float) baseIncrement * (pitch[k].bendRatio * nextGlideRatio * pitch[k].lfoRatio);
        }
        else if (pitch[k].active)
        {
            nextStep = (double) (float) baseIncrement * (pitch[k].bendRatio * glide * pitch[k].lfoRatio);
        }

        double next = at + nextStep;
        if (looping && next >= loopEnd)
            next = loopStart + (next - loopEnd);

        if (next >= sampleEnd)
            break;

        // The position is the one before the move, but envelope and gains are those after their
        // step, matching the order in renderSample.
        plan.position[k] = at;
        plan.envelope[k] = nextLevel;
        plan.gainLeft[k] = (float) nextGainL;
        plan.gainRight[k] = (float) nextGainR;
        lowest = std::min (lowest, i);
        highest = std::max (highest, i);

        level = nextLevel;
        attacking = nextAttacking;
        gainL = nextGainL;
        gainR = nextGainR;
        glide = nextGlideRatio;
        step = nextStep;
        at = next;
    }

    // Commits the state after the last recorded sample, which is where renderSample or the next
    // span picks up.
    position = at;
    increment = step;
    attackPhase = attacking;
    envelope = level;
    gainLeft = gainL;
    gainRight = gainR;
    glideRatio = glide;
    plan.lowestIndex = lowest;
    plan.highestIndex = highest;
    plan.split (k);
    return k;
}

// Only marks the voice; the fade itself happens in tickEnvelope, and the voice sounds until the
// level reaches zero.
void MVoice::release()
{
    if (playing)
        released = true;
}

// Like release, but with the fast coefficient in place of the zone's own until stop() clears the
// flag.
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
        // Cleared before start, which would otherwise queue the note again; playing is already
        // false, so the note gets the full set-up.
        pending = false;
        start (pendingZone, pendingNote, pendingVelocity, pendingChannel);
    }
}

// The first call begins a fast fade and makes the next start queue its note. A second call during
// that fade cuts it short and starts the queued note at once. The voice should be sounding, as
// only stop() releases the queue.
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

// The old note keeps fading, but at its zone's own release rate unless fastRelease was called.
void MVoice::cancelPending()
{
    pending = false;
    pendingZone = nullptr;
}

bool MVoice::isPendingFor (int note, int channel) const
{
    // A note queued with channel 0 matches a request on any channel.
    return pending && pendingNote == note && (pendingChannel == channel || pendingChannel == 0);
}
