/*
 * Connects a zone to its sample and turns its settings into the coefficients and gains that voices
 * read. attach() chooses and opens the source, sets the sample and loop points, then fills memory
 * through StreamReader::readPreload or loadWhole(). updatePlaybackValues() comes after that and
 * has to run again whenever the zone's or group's settings change. The sample arrays, their frame
 * and channel counts and storage16 form one unit, which allocateSampleMemory() and
 * freeSampleMemory() keep consistent.
 */
#include "Zone.h"

#include "Group.h"
#include "MEmbeddedSoundFile.h"
#include "MInstrument.h"
#include "MSoundFile.h"
#include "MWaveFile.h"
#include "engine/StreamReader.h"
#include "Enumerations.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

// The storage flags are copied once, so a later change to the instrument's settings does not reach
// this zone.
Zone::Zone (MInstrument& owner)
    : instrument (&owner),
      streamed (owner.settings.diskStreaming != 0),
      storage16 (owner.settings.sampleStorage16 != 0),
      preloadFrames (owner.settings.streamBufferFrames)
{
}

Zone::Zone (MInstrument& owner, const std::string& samplePath, std::FILE* file, std::int64_t position)
    : Zone (owner)
{
    attach (samplePath, file, position);
}

Zone::~Zone()
{
    // Waits until the streaming worker has left the instrument; stopping the voices also drops
    // their refill requests, so the worker never reads this zone again.
    std::scoped_lock replacing (instrument->replacementLock());
    // The members are destroyed after this body, when the lock is already released; the stopped
    // voices, not the lock, keep the sample memory from being read by then.
    instrument->stopAllVoices();
}

bool Zone::attach (const std::string& samplePath, std::FILE* file, std::int64_t position)
{
    // Has to be read before the reset below, which would make each source look like the first. A
    // replacement keeps the zone's envelope, play mode and root key.
    const bool firstSource = sampleFile == nullptr;
    sampleFile.reset();

    if (file != nullptr)
        sampleFile = std::make_unique<MEmbeddedSoundFile>();
    else
        sampleFile = std::make_unique<MWaveFile>();

    bool ok = sampleFile->open (samplePath, file, position);

    if (ok)
    {
        // An empty sample keeps its end at frame 0 rather than one before it.
        const std::int64_t length = sampleFile->lengthFrames();
        // sampleEnd is the last frame itself, not one past it: 1000 frames give 999.
        settings.sampleEnd = (std::uint64_t) std::max<std::int64_t> (length - 1, 0);

        if (firstSource)
        {
            settings.playMode = PlayMode::normal;
            settings.attack = 0.0f;
            settings.decay = 0.0f;
            settings.sustain = 0.0f;
            settings.release = 100.0f;
        }

        if (sampleFile->hasLoop())
        {
            if (firstSource)
                settings.playMode = PlayMode::loop;

            // The fields are unsigned, so a negative frame would turn into a huge position without
            // the max.
            settings.loopStart = (std::uint64_t) std::max<std::int64_t> (sampleFile->loopStartFrame(), 0);
            settings.loopEnd = (std::uint64_t) std::max<std::int64_t> (sampleFile->loopEndFrame(), 0);
        }
        else
        {
            settings.loopStart = 0;
            settings.loopEnd = settings.sampleEnd;
        }

        if (sampleFile->hasUnityNote() && firstSource)
            settings.rootKey = sampleFile->unityNote();

        // A streamed zone keeps only its preload in memory; the voices stream the rest.
        ok = streamed ? StreamReader::readPreload (*this) : loadWhole();

        updatePlaybackValues();
        loaded = ok;
    }

    mono = sampleFile->channelCount() == 1;
    return ok;
}

bool Zone::loadWhole()
{
    if (sampleFile == nullptr || ! sampleFile->isOpen())
        return false;

    sampleFile->seek (0);
    const std::int64_t length = sampleFile->lengthFrames();
    const int channels = sampleFile->channelCount();
    // Needed for an empty sample too, since that skips allocateSampleMemory() and would otherwise
    // keep the old data.
    freeSampleMemory();

    // An empty sample counts as loaded with no memory; allocateSampleMemory() itself refuses zero
    // frames.
    bool ok = length == 0 || allocateSampleMemory (length, channels);

    if (ok && length > 0)
    {
        if (storage16)
            sampleFile->read16 (int16Data.get(), length);
        else
            sampleFile->readFloat (floatData.get(), length);
    }

    sampleFile->close();
    return ok;
}

bool Zone::allocateSampleMemory (std::int64_t numFrames, int numChannels)
{
    freeSampleMemory();

    constexpr std::int64_t maxValues = std::int64_t { 1 } << 40;
    // Dividing the limit avoids overflow in numFrames * numChannels: stereo may have up to 2^39
    // frames.
    if (numFrames <= 0 || numChannels <= 0 || numFrames > maxValues / numChannels)
        return false;

    const auto count = (size_t) (numFrames * numChannels);

    // The trailing () zeroes the array, and nothrow turns a failed allocation into null, which is
    // tested below.
    if (storage16)
        int16Data.reset (new (std::nothrow) std::int16_t[count]());
    else
        floatData.reset (new (std::nothrow) float[count]());

    if (int16Data == nullptr && floatData == nullptr)
        return false;

    memoryFrames = numFrames;
    memoryChannels = numChannels;
    return true;
}

void Zone::freeSampleMemory()
{
    memoryFrames = 0;
    memoryChannels = 0;
    int16Data.reset();
    floatData.reset();
}

namespace
{
    float envelopeCoefficient (float timeMs, float sampleRate)
    {
        // The step of a one-pole filter whose time constant is timeMs: 100 ms at 44100 Hz is 4410
        // frames, giving about 0.000227, and 63% of the way is covered in that time. timeMs must
        // be above 0, so callers handle 0 themselves.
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
    // Each whole unit of scale moves the sustain by 30 dB, capped at full level: -6 dB at scale
    // 0.5 gives -21 dB, a gain of about 0.089.
    const float sustainDb = std::min (0.0f, settings.sustain + (sustainScale - 1.0f) * 30.0f);

    // A sustain below full level needs a decay to get there, and a coefficient of 0 would not
    // move, so 1 ms stands in.
    if (sustainDb < 0.0f && decayMs == 0.0f)
        decayMs = 1.0f;

    // Only a one-shot zone may keep a release coefficient of 0.
    if (releaseMs <= 0.0f && settings.playMode != PlayMode::oneShot)
        releaseMs = 1.0f;

    attackCoef = attackMs > 0.0f ? envelopeCoefficient (attackMs, sampleRate) : 1.0f;
    decayCoef = decayMs > 0.0f ? envelopeCoefficient (decayMs, sampleRate) : 0.0f;
    releaseCoef = releaseMs > 0.0f ? envelopeCoefficient (releaseMs, sampleRate) : 0.0f;
    sustainGain = std::pow (10.0f, sustainDb / 20.0f);

    // A group at -30 dB or lower is fully silent, however loud the zone; the zone's own volume has
    // no such cut-off.
    if (group != nullptr && groupGainDb <= -30.0f)
        volumeGain = 0.0f;
    else
        volumeGain = std::pow (10.0f, (settings.volume + groupGainDb) / 20.0f);

    // Pan only attenuates the opposite side: 0.5 + 0.75 clamps to 1, giving left 0 and right 1,
    // while -0.25 gives left 1 and right 0.75.
    const float pan = std::clamp (settings.pan + groupPan, -1.0f, 1.0f);
    leftGain = pan <= 0.0f ? 1.0f : 1.0f - pan;
    rightGain = pan <= 0.0f ? 1.0f + pan : 1.0f;
}
