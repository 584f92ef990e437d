#include "MDSVoice.h"

#include "StreamReader.h"
#include "StreamingWorker.h"
#include "instrument/Enumerations.h"
#include "instrument/Zone.h"

#include <algorithm>

namespace
{
    constexpr int wholeRing = -1;

    std::atomic<std::uint64_t> underruns { 0 };

    constexpr std::uint32_t generationOf (std::uint64_t state) { return (std::uint32_t) (state >> 32); }
    constexpr std::uint32_t requestsOf (std::uint64_t state) { return (std::uint32_t) state; }
    constexpr std::uint64_t makeState (std::uint32_t generation, std::uint32_t requests)
    {
        return ((std::uint64_t) generation << 32) | requests;
    }
} // namespace

MDSVoice::MDSVoice (MInstrument& owner, int halfFrames, bool sixteenBit)
    : MVoice (owner, true),
      numHalfFrames (std::max (halfFrames, 1)),
      halves16 (sixteenBit)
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

void MDSVoice::beginGeneration (std::uint32_t requests)
{
    std::uint64_t state = requestState.load (std::memory_order_relaxed);
    while (! requestState.compare_exchange_weak (state, makeState (generationOf (state) + 1, requests),
                                                 std::memory_order_acq_rel, std::memory_order_relaxed))
    {
    }
}

bool MDSVoice::start (Zone* zone, int note, int velocity, int channel)
{
    if (zone != nullptr && ! isPending() && ! isPlaying())
    {
        const auto& s = zone->settings;
        const auto n = (std::uint64_t) numHalfFrames;
        std::uint64_t next = s.sampleStart + n;

        if (s.playMode == PlayMode::loop && next > s.loopEnd && s.loopEnd > s.loopStart)
            next = s.loopStart + (next - s.loopEnd) % (s.loopEnd - s.loopStart);

        ringPosition = 0.0;
        currentHalf = -1;

        streamZone.store (zone, std::memory_order_relaxed);
        startFileFrame.store (next, std::memory_order_relaxed);
        requestedHalf.store (wholeRing, std::memory_order_relaxed);
        halfReady[0].store (false, std::memory_order_relaxed);
        halfReady[1].store (false, std::memory_order_relaxed);
        beginGeneration (1);
        StreamingWorker::wake();
    }

    return MVoice::start (zone, note, velocity, channel);
}

void MDSVoice::requestRefill (int half)
{
    requestedHalf.store (half, std::memory_order_relaxed);
    halfReady[half].store (false, std::memory_order_relaxed);
    requestState.fetch_add (1, std::memory_order_release);
    StreamingWorker::wake();
}

void MDSVoice::cancelRefills()
{
    beginGeneration (0);
}

void MDSVoice::readInterpolated (double, float& left, float& right)
{
    MVoice::readInterpolated (ringPosition, left, right);
    ringPosition += increment;

    const auto n = (double) numHalfFrames;
    const double beyond = ringPosition - n;

    if (beyond < 0.0)
        return;

    const int half = (int) ((std::uint64_t) (beyond / n) % 2);

    if (half == currentHalf)
        return;

    // The frame before the first of the new half, for the interpolation across the change.
    readFrame ((std::uint64_t) numHalfFrames - 1, previousFrameLeft, previousFrameRight, false);

    if (currentHalf != -1)
        requestRefill (currentHalf);

    currentHalf = half;

    if (! halfReady[half].load (std::memory_order_relaxed))
        underruns.fetch_add (1, std::memory_order_relaxed);
}

void MDSVoice::readFrame (std::uint64_t index, float& left, float& right, bool otherHalf)
{
    int half = currentHalf;
    if (otherHalf)
        half = half == 0 ? 1 : 0;

    if (half == -1)
        MVoice::readFrame (index, left, right, otherHalf);
    else
        readHalfFrame (half, index, left, right);
}

void MDSVoice::readHalfFrame (int half, std::uint64_t index, float& left, float& right) const
{
    const std::uint64_t stride = mono ? 1 : 2;
    const std::uint64_t first = std::min (index, (std::uint64_t) numHalfFrames - 1) * stride;
    const std::uint64_t second = first + stride - 1;

    if (halves16)
    {
        left = (float) int16Halves[half][first] * (1.0f / 32768.0f);
        right = (float) int16Halves[half][second] * (1.0f / 32768.0f);
    }
    else
    {
        left = floatHalves[half][first];
        right = floatHalves[half][second];
    }
}

std::uint64_t MDSVoice::fillHalf (Zone& zone, int half, std::uint64_t fromFrame)
{
    if (halves16)
        return StreamReader::readBlock (zone, fromFrame, int16Halves[half].get(), numHalfFrames);

    return StreamReader::readBlock (zone, fromFrame, floatHalves[half].get(), numHalfFrames);
}

void MDSVoice::refill()
{
    std::uint64_t state = requestState.load (std::memory_order_acquire);
    if (requestsOf (state) == 0)
        return;

    const std::uint32_t generation = generationOf (state);
    const int half = requestedHalf.load (std::memory_order_relaxed);
    Zone* zone = streamZone.load (std::memory_order_relaxed);
    std::uint64_t position = nextFileFrame;

    // A zone without a sample has nothing to stream: its requests are served by doing nothing.
    if (zone != nullptr && zone->sampleFile != nullptr)
    {
        if (half == wholeRing)
        {
            position = fillHalf (*zone, 0, startFileFrame.load (std::memory_order_relaxed));
            position = fillHalf (*zone, 1, position);
        }
        else
        {
            position = fillHalf (*zone, half, nextFileFrame);
        }
    }

    const auto markReady = [this, half] (bool ready) {
        for (int h = 0; h < 2; ++h)
            if (half == wholeRing || half == h)
                halfReady[h].store (ready, std::memory_order_relaxed);
    };

    markReady (true);

    // Commit only when no start or cancel began a new generation while the block was read.
    state = requestState.load (std::memory_order_acquire);
    while (generationOf (state) == generation && requestsOf (state) > 0)
    {
        if (requestState.compare_exchange_weak (state, state - 1, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            nextFileFrame = position;
            return;
        }
    }

    markReady (false);
}
