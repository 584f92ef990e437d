#include "MDSVoice.h"

#include "StreamReader.h"
#include "StreamingWorker.h"
#include "instrument/Enumerations.h"
#include "instrument/MInstrument.h"
#include "instrument/MSoundFile.h"
#include "instrument/Zone.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace
{
    std::atomic<std::uint64_t> underruns { 0 };

    // Offline renders wait here for the worker. The worker notifies after a refill of a voice
    // that someone waits on; a waiter marks its voice under the mutex before it tests its half.
    std::mutex refillDoneMutex;
    std::condition_variable refillDone;

    constexpr std::int64_t generationOfTag (std::uint64_t tag) { return (std::int64_t) (std::uint32_t) tag - 1; }

    /** The sample-file frame at which stream frame streamIndex of a note lies: the stream runs
        from sampleStart and, in a loop, goes back to loopStart at every loop end. */
    std::uint64_t fileFrameOf (const Zone& zone, std::uint64_t streamIndex)
    {
        const auto& s = zone.settings;
        const std::uint64_t plain = s.sampleStart + streamIndex;

        if (s.playMode != PlayMode::loop || s.loopEnd <= s.loopStart || plain < s.loopEnd)
            return plain;

        return s.loopStart + (plain - s.loopEnd) % (s.loopEnd - s.loopStart);
    }
} // namespace

MDSVoice::MDSVoice (MInstrument& owner, int halfFrames, bool sixteenBit)
    : MVoice (owner, true),
      numHalfFrames (std::max (halfFrames, 1)),
      halves16 (sixteenBit),
      window (std::make_unique<float[]> ((size_t) windowFrames * 2)),
      generationStart (numHalfFrames)
{
    const auto values = (size_t) numHalfFrames * 2;

    for (int half = 0; half < 2; ++half)
    {
        if (halves16)
            int16Halves[half] = std::make_unique<std::int16_t[]> (values);
        else
            floatHalves[half] = std::make_unique<float[]> (values);
    }
}

std::uint64_t MDSVoice::underrunCount()
{
    return underruns.load (std::memory_order_relaxed);
}

std::uint64_t MDSVoice::tagFor (std::int64_t generation) const
{
    return ((std::uint64_t) noteSerial << 32) | (std::uint32_t) (generation + 1);
}

bool MDSVoice::start (Zone* zone, int note, int velocity, int channel)
{
    if (zone != nullptr && ! isPending() && ! isPlaying())
    {
        const auto& s = zone->settings;

        ++noteSerial;
        streamOffset = -(std::int64_t) s.sampleStart;
        lastReadFrame = (std::int64_t) s.sampleStart;
        lastFileFrame = zone->sampleFile != nullptr ? zone->sampleFile->lengthFrames() - 1 : 0;
        looping = s.playMode == PlayMode::loop && s.loopEnd > s.loopStart;
        loopStartFrame = (std::int64_t) s.loopStart;
        loopEndFrame = (std::int64_t) s.loopEnd;
        loopFrames = loopEndFrame - loopStartFrame;
        storedLoopEdges = looping && ! StreamReader::fadesLoopEnds (*zone);
        wrapped = false;
        requestedUpTo = 1;
        checkedUpTo = -1;
        currentHalf = -1;
        readableGeneration[0] = readableGeneration[1] = -1;

        streamZone.store (zone, std::memory_order_relaxed);
        wantedTag[0].store (tagFor (0), std::memory_order_release);
        wantedTag[1].store (tagFor (1), std::memory_order_release);
        instrument.askForRefill();
    }

    return MVoice::start (zone, note, velocity, channel);
}

void MDSVoice::requestGeneration (std::int64_t generation)
{
    // From here on the worker may write the half: the voice reads it again only once it has
    // seen the new generation's filled tag.
    readableGeneration[generation & 1] = -1;
    wantedTag[generation & 1].store (tagFor (generation), std::memory_order_release);
    instrument.askForRefill();
}

void MDSVoice::cancelRefills()
{
    streamZone.store (nullptr, std::memory_order_relaxed);
    wantedTag[0].store (0, std::memory_order_release);
    wantedTag[1].store (0, std::memory_order_release);
}

bool MDSVoice::hasPendingRefill() const
{
    for (int half = 0; half < 2; ++half)
    {
        const std::uint64_t wanted = wantedTag[half].load (std::memory_order_acquire);
        if (wanted != 0 && filledTag[half].load (std::memory_order_acquire) != wanted)
            return true;
    }

    return false;
}

bool MDSVoice::waitForGeneration (std::int64_t generation, std::uint64_t tag)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (offlineRefillTimeoutMs);
    const auto& filled = filledTag[generation & 1];

    std::unique_lock lock (refillDoneMutex);
    awaited.store (true);

    // The worker skips an instrument whose zones are being replaced and serves it at its next
    // wake-up: wake it again now and then.
    while (filled.load() != tag && std::chrono::steady_clock::now() < deadline)
    {
        StreamingWorker::wake();
        refillDone.wait_until (lock, std::min (deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds (50)));
    }

    awaited.store (false);
    return filled.load() == tag;
}

void MDSVoice::prepareGenerations (std::int64_t lowestStreamFrame, std::int64_t highestStreamFrame)
{
    const std::int64_t n = numHalfFrames;

    // The generation the voice has left behind is refilled with the one after the next.
    if (lowestStreamFrame >= n)
        while (generationOf (lowestStreamFrame) >= requestedUpTo)
            requestGeneration (++requestedUpTo);

    if (highestStreamFrame < n)
        return;

    const std::int64_t first = lowestStreamFrame < n ? 0 : generationOf (lowestStreamFrame);
    const std::int64_t last = generationOf (highestStreamFrame);

    for (std::int64_t generation = first; generation <= last; ++generation)
    {
        const auto half = (size_t) (generation & 1);
        if (readableGeneration[half] == generation)
            continue;

        const std::uint64_t tag = tagFor (generation);

        // A voice that jumped past its requests asks for what it reads now.
        if (wantedTag[half].load (std::memory_order_relaxed) != tag)
        {
            requestGeneration (generation);
            requestedUpTo = std::max (requestedUpTo, generation);
        }

        // The acquire pairs with the worker's release of the filled tag: once the tag is seen,
        // the half's frames are visible, and the worker leaves the half alone until the voice
        // asks for another generation there. An offline render waits once per generation.
        const bool firstVisit = generation > checkedUpTo;
        if (filledTag[half].load (std::memory_order_acquire) == tag
            || (firstVisit && instrument.isRenderingOffline() && waitForGeneration (generation, tag)))
            readableGeneration[half] = generation;
        else if (firstVisit)
            underruns.fetch_add (1, std::memory_order_relaxed);

        checkedUpTo = std::max (checkedUpTo, generation);
    }
}

std::int64_t MDSVoice::generationOf (std::int64_t streamIndex) const
{
    // Spans read on within one generation for a long while: a division only when they leave it.
    if (streamIndex < generationStart || streamIndex - generationStart >= numHalfFrames)
    {
        cachedGeneration = (streamIndex - numHalfFrames) / numHalfFrames;
        generationStart = numHalfFrames * (cachedGeneration + 1);
    }

    return cachedGeneration;
}

void MDSVoice::followPosition (std::int64_t frame)
{
    if (looping && frame < lastReadFrame)
    {
        streamOffset += loopFrames;
        wrapped = true;
    }

    lastReadFrame = frame;
}

MDSVoice::StreamFrame MDSVoice::streamFrame (std::int64_t streamIndex) const
{
    const Zone& z = *currentZone;
    const std::int64_t n = numHalfFrames;
    const auto stride = (std::int64_t) std::clamp (z.memoryChannels, 1, 2);
    const std::int64_t right = stride - 1;
    StreamFrame frame;

    if (streamIndex < n)
    {
        const std::int64_t at = std::min (streamIndex, z.memoryFrames - 1) * stride;

        if (z.int16Data != nullptr)
        {
            frame.left = (float) z.int16Data[(size_t) at] * (1.0f / 32768.0f);
            frame.right = (float) z.int16Data[(size_t) (at + right)] * (1.0f / 32768.0f);
        }
        else if (z.floatData != nullptr)
        {
            frame.left = z.floatData[(size_t) at];
            frame.right = z.floatData[(size_t) (at + right)];
        }

        return frame;
    }

    const std::int64_t generation = generationOf (streamIndex);
    const std::int64_t at = (streamIndex - n * (generation + 1)) * stride;
    const auto half = (size_t) (generation & 1);

    if (readableGeneration[half] != generation)
        return frame;

    if (halves16)
    {
        frame.left = (float) int16Halves[half][(size_t) at] * (1.0f / 32768.0f);
        frame.right = (float) int16Halves[half][(size_t) (at + right)] * (1.0f / 32768.0f);
    }
    else
    {
        frame.left = floatHalves[half][(size_t) at];
        frame.right = floatHalves[half][(size_t) (at + right)];
    }

    return frame;
}

MDSVoice::StreamFrame MDSVoice::logicalFrame (std::int64_t frame) const
{
    const Zone& z = *currentZone;
    frame = std::min (frame, lastFileFrame);

    if (storedLoopEdges)
    {
        if (frame >= loopEndFrame)
        {
            const float* stored = z.framesAfterLoop[std::min<std::int64_t> (frame - loopEndFrame, 1)];
            return { stored[0], stored[1] };
        }

        if (wrapped && frame < loopStartFrame)
            return { z.frameBeforeLoop[0], z.frameBeforeLoop[1] };
    }

    const std::int64_t streamIndex = frame + streamOffset;
    if (streamIndex < 0)
        return { z.frameBeforeStart[0], z.frameBeforeStart[1] };

    return streamFrame (streamIndex);
}

void MDSVoice::readInterpolated (double position, float& left, float& right)
{
    const Zone& z = *currentZone;

    if (z.memoryFrames <= 0 || (z.int16Data == nullptr && z.floatData == nullptr))
    {
        left = right = 0.0f;
        return;
    }

    const auto i = (std::int64_t) (std::uint64_t) position;
    const auto x = (float) (position - (double) i);

    followPosition (i);

    const std::int64_t streamIndex = i + streamOffset;
    prepareGenerations (streamIndex - 1, x == 0.0f ? streamIndex : streamIndex + 2);
    currentHalf = streamIndex < numHalfFrames ? -1 : (int) (generationOf (streamIndex) & 1);

    const StreamFrame y0 = logicalFrame (i);

    if (x == 0.0f)
    {
        left = y0.left;
        right = mono ? left : y0.right;
        return;
    }

    const StreamFrame ym1 = i > 0 ? logicalFrame (i - 1) : StreamFrame {};
    const StreamFrame y1 = logicalFrame (i + 1);
    const StreamFrame y2 = logicalFrame (i + 2);

    left = interpolate (interpolationKind, x, ym1.left, y0.left, y1.left, y2.left);
    right = mono ? left : interpolate (interpolationKind, x, ym1.right, y0.right, y1.right, y2.right);
}

bool MDSVoice::windowInPlace (std::int64_t firstFrame, std::int64_t lastFrame, FrameWindow& frames) const
{
    const Zone& z = *currentZone;
    const std::int64_t n = numHalfFrames;
    const std::int64_t first = firstFrame + streamOffset;
    const std::int64_t last = lastFrame + streamOffset;

    if (first < 0 || (storedLoopEdges && (lastFrame >= loopEndFrame || (wrapped && firstFrame < loopStartFrame))))
        return false;

    if (last < std::min<std::int64_t> (n, z.memoryFrames))
    {
        const auto at = (size_t) (first * frames.channels);
        frames.int16Data = z.int16Data != nullptr ? z.int16Data.get() + at : nullptr;
        frames.floatData = z.floatData != nullptr ? z.floatData.get() + at : nullptr;
        frames.lastInMemory = z.memoryFrames - 1 - streamOffset;
        return true;
    }

    const std::int64_t generation = first < n ? -1 : generationOf (first);
    if (generation < 0 || last >= n * (generation + 2) || readableGeneration[generation & 1] != generation)
        return false;

    const auto at = (size_t) ((first - n * (generation + 1)) * frames.channels);
    frames.int16Data = halves16 ? int16Halves[generation & 1].get() + at : nullptr;
    frames.floatData = halves16 ? nullptr : floatHalves[generation & 1].get() + at;
    // A half holds 2 x numHalfFrames values, whatever the channels.
    frames.lastInMemory = n * (generation + 1) + 2 * n / frames.channels - 1 - streamOffset;
    return true;
}

void MDSVoice::fillWindow (std::int64_t firstFrame, std::int64_t lastFrame)
{
    const Zone& z = *currentZone;
    const std::int64_t channels = z.memoryChannels;
    const std::int64_t n = numHalfFrames;
    float* out = window.get();

    for (std::int64_t frame = firstFrame; frame <= lastFrame;)
    {
        const std::int64_t streamIndex = frame + streamOffset;
        const std::int64_t preloaded = std::min<std::int64_t> (n, z.memoryFrames);

        // Frames as stored across the loop points and before the sample start, and frames the
        // preload lacks, one by one.
        if (streamIndex < 0 || (streamIndex < n && streamIndex >= preloaded)
            || (storedLoopEdges && (frame >= loopEndFrame || (wrapped && frame < loopStartFrame))))
        {
            const StreamFrame stored = logicalFrame (frame);
            out[0] = stored.left;
            out[channels - 1] = channels == 2 ? stored.right : stored.left;
            out += channels;
            ++frame;
            continue;
        }

        // Otherwise a run of frames from one source: the preload or one half.
        std::int64_t runEnd = storedLoopEdges ? std::min (lastFrame, loopEndFrame - 1) : lastFrame;
        const std::int16_t* from16 = nullptr;
        const float* fromFloat = nullptr;

        if (streamIndex < n)
        {
            runEnd = std::min (runEnd, preloaded - 1 - streamOffset);
            const auto at = (size_t) (streamIndex * channels);
            from16 = z.int16Data != nullptr ? z.int16Data.get() + at : nullptr;
            fromFloat = z.floatData != nullptr ? z.floatData.get() + at : nullptr;
        }
        else
        {
            // A half the worker has not filled yet reads as silence.
            const std::int64_t generation = generationOf (streamIndex);
            runEnd = std::min (runEnd, n * (generation + 2) - 1 - streamOffset);
            const auto at = (size_t) ((streamIndex - n * (generation + 1)) * channels);

            if (readableGeneration[generation & 1] == generation)
            {
                from16 = halves16 ? int16Halves[generation & 1].get() + at : nullptr;
                fromFloat = halves16 ? nullptr : floatHalves[generation & 1].get() + at;
            }
        }

        const auto values = (size_t) ((runEnd - frame + 1) * channels);

        if (from16 != nullptr)
            for (size_t i = 0; i < values; ++i)
                out[i] = (float) from16[i] * (1.0f / 32768.0f);
        else if (fromFloat != nullptr)
            std::copy (fromFloat, fromFloat + values, out);
        else
            std::fill (out, out + values, 0.0f);

        out += values;
        frame = runEnd + 1;
    }
}

int MDSVoice::renderStreamedSpan (float* left, float* right, const PitchModulation* pitch, int numSamples, SpanPitch spanPitch)
{
    const Zone& z = *currentZone;
    const int channels = z.memoryChannels;

    if (z.memoryFrames <= 0 || (channels != 1 && channels != 2) || (z.int16Data == nullptr && z.floatData == nullptr)
        || lastFileFrame < 0)
        return renderSpanPerSample (left, right, pitch, numSamples);

    // The longest step any sample of the span can take: a glide moves between its ratio and its
    // target; the margin covers the rounding of the products.
    const float glideLimit = glideTimeMs > 0.0f ? std::max (glideRatio, glideTarget) : glideRatio;
    // Without a glide the engine has found it for the span; else it is sought four ways at
    // once, so that the comparisons do not each wait for the one before.
    float largestRatio = spanPitch.largestRatio;
    if (spanPitch.ratios == nullptr || glideLimit != 1.0f)
    {
        float largest[4] {};
        const int sought = spanPitch.kind == SpanPitch::steady ? 1 : numSamples;
        for (int k = 0; k < sought; ++k)
            largest[k & 3] = std::max (largest[k & 3], pitch[k].bendRatio * glideLimit * pitch[k].lfoRatio);

        largestRatio = std::max (std::max (largest[0], largest[1]), std::max (largest[2], largest[3]));
    }

    const double largestStep = std::max (increment, (double) (float) baseIncrement * largestRatio) * 1.001;
    const double capacity = (double) (std::min (windowFrames, numHalfFrames) - 8);
    const std::uint32_t serial = noteSerial;
    int done = 0;

    while (done < numSamples)
    {
        const int wanted = numSamples - done;

        // A stretch ends before the loop end: no position inside it goes back to the loop start.
        double fits = capacity / largestStep;
        if (looping)
            fits = position < (double) loopEndFrame ? std::min (fits, ((double) loopEndFrame - position) / largestStep - 1.0) : 0.0;

        int requested;
        int produced;

        if (fits >= 1.0)
        {
            // A stretch cut short by the window ends on a whole group of lanes, so that the
            // span loops leave no samples over for the one-frame path.
            requested = (int) std::min (fits, (double) wanted);
            if (requested < wanted && requested >= laneGroup)
                requested -= requested % laneGroup;
            const auto lowest = (std::int64_t) position;
            followPosition (lowest);
            const auto highest = (std::int64_t) (position + requested * largestStep) + 1;
            const std::int64_t first = std::max<std::int64_t> (lowest - 1, 0);
            const std::int64_t last = std::max (first, std::min (highest + 2, lastFileFrame));

            prepareGenerations (first + streamOffset, last + streamOffset);
            currentHalf = lowest + streamOffset < numHalfFrames ? -1 : (int) (generationOf (lowest + streamOffset) & 1);

            // Read in place where the frames lie in one stretch of one source (windowInPlace then
            // points the window there), else from a copy.
            FrameWindow frames { nullptr, window.get(), channels, first, lastFileFrame, first + windowFrames * 2 / channels - 1 };
            if (! windowInPlace (first, last, frames))
                fillWindow (first, last);

            produced = renderSpanFrom (frames, left + done, right + done, pitch + done, requested, spanPitch.from (done));
        }
        else
        {
            requested = std::min (wanted, 4);
            produced = renderSpanPerSample (left + done, right + done, pitch + done, requested);
        }

        done += produced;

        // Stopped, or started its queued note: the caller goes on from here.
        if (produced < requested || ! isPlaying() || noteSerial != serial)
            return done;
    }

    // The next span reads on from here, after every other voice has rendered this one: ask for
    // its frames now, so that it finds them in the cache rather than in main memory.
    const auto next = (std::int64_t) position + streamOffset;
    prefetchStream (next - 1, next + (std::int64_t) (largestStep * maxSpan) + 2);
    return done;
}

void MDSVoice::prefetchStream (std::int64_t firstStreamFrame, std::int64_t lastStreamFrame) const
{
    const std::int64_t n = numHalfFrames;
    const std::int64_t channels = std::clamp (currentZone->memoryChannels, 1, 2);
    const std::int64_t bytesPerFrame = channels * (halves16 ? 2 : 4);
    constexpr std::int64_t cacheLineBytes = 64;

    for (std::int64_t from = std::max (firstStreamFrame, n); from <= lastStreamFrame;)
    {
        const std::int64_t generation = generationOf (from);
        const std::int64_t to = std::min (lastStreamFrame, n * (generation + 2) - 1);

        // Only a half the worker has finished with.
        if (readableGeneration[generation & 1] == generation)
        {
            const auto* half = halves16 ? (const char*) int16Halves[generation & 1].get() : (const char*) floatHalves[generation & 1].get();
            const std::int64_t firstByte = (from - n * (generation + 1)) * bytesPerFrame;
            const std::int64_t lastByte = (to - n * (generation + 1)) * bytesPerFrame + bytesPerFrame - 1;

            for (std::int64_t at = firstByte; at <= lastByte; at += cacheLineBytes)
                __builtin_prefetch (half + at);
            __builtin_prefetch (half + lastByte);
        }

        from = to + 1;
    }
}

void MDSVoice::readFrame (std::uint64_t index, float& left, float& right, bool otherHalf)
{
    int half = currentHalf;
    if (otherHalf)
        half = half == 0 ? 1 : 0;

    if (half == -1)
    {
        MVoice::readFrame (index, left, right, otherHalf);
        return;
    }

    const auto stride = (std::uint64_t) std::clamp (currentZone->memoryChannels, 1, 2);
    const std::uint64_t at = std::min (index, (std::uint64_t) numHalfFrames - 1) * stride;

    if (halves16)
    {
        left = (float) int16Halves[half][at] * (1.0f / 32768.0f);
        right = (float) int16Halves[half][at + stride - 1] * (1.0f / 32768.0f);
    }
    else
    {
        left = floatHalves[half][at];
        right = floatHalves[half][at + stride - 1];
    }
}

void MDSVoice::refill()
{
    for (int half = 0; half < 2; ++half)
    {
        const std::uint64_t wanted = wantedTag[half].load (std::memory_order_acquire);
        if (wanted == 0 || filledTag[half].load (std::memory_order_relaxed) == wanted)
            continue;

        // The zone is at least as new as the request; when a restart came in between, the data
        // read here carries the old tag, which the new note does not take.
        Zone* zone = streamZone.load (std::memory_order_relaxed);

        if (zone != nullptr && zone->sampleFile != nullptr)
        {
            const auto streamIndex = (std::uint64_t) numHalfFrames * (std::uint64_t) (generationOfTag (wanted) + 1);
            const std::uint64_t fromFrame = fileFrameOf (*zone, streamIndex);

            if (halves16)
                StreamReader::readBlock (*zone, fromFrame, int16Halves[half].get(), numHalfFrames);
            else
                StreamReader::readBlock (*zone, fromFrame, floatHalves[half].get(), numHalfFrames);
        }

        filledTag[half].store (wanted);

        if (awaited.load())
        {
            {
                std::scoped_lock lock (refillDoneMutex);
            }
            refillDone.notify_all();
        }
    }
}
