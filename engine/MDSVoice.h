#pragma once

#include "MVoice.h"

#include <atomic>
#include <cstdint>
#include <memory>

/** A voice that streams its zone from disk. The first halfFrames frames of a note come from the
    zone's preload; after that the voice reads a ring of two halves of halfFrames frames that the
    streaming worker refills from the sample file, one half while the voice plays the other.

    Requests: a start asks for both halves (from the file frame after the preload); every change
    of half after the first asks for the half just left. The audio thread never blocks and never
    waits: a request is published through atomics and wakes the worker. Each start (and each
    cancel) begins a new request generation; a refill that was read for an older generation is
    thrown away instead of being committed, so a voice that is restarted while the worker reads
    for its previous note is never served stale positions.

    Lifecycle: created by MInstrument::rebuildVoices (ring halves allocated and zeroed there),
    destroyed by the next rebuild or the instrument's destructor, both while the instrument's
    replacement lock keeps the worker out of the instrument. */
class MDSVoice : public MVoice
{
public:
    /** Message or loader thread. halfFrames frames per ring half, stereo, 16-bit or float. */
    MDSVoice (MInstrument& owner, int halfFrames, bool sixteenBit);

    /** Audio thread. A fresh start primes the ring: reading begins with the zone's preload and
        both halves are requested. */
    bool start (Zone* zone, int note, int velocity, int channel) override;

    /** Audio thread. Reads at the ring position (the position argument is ignored), advances it
        and switches halves, requesting the refill of the half that was left. */
    void readInterpolated (double position, float& left, float& right) override;

    /** Audio thread. Frame index of the current half (of the other half with otherHalf), or of the
        zone's preload while the ring has not started. */
    void readFrame (std::uint64_t index, float& left, float& right, bool otherHalf) override;

    /** Streaming worker, with the instrument's replacement lock. Serves the voice's latest
        request, if there is one: reads the requested half (or both) from the sample file. */
    void refill();

    /** Loader or message thread, with the instrument's replacement lock: drops every outstanding
        request, because the zone is about to be destroyed. */
    void cancelRefills();

    /** Whether a refill request waits for the worker. Any thread. */
    bool hasPendingRefill() const { return (std::uint32_t) requestState.load() != 0; }

    /** Times, in the whole process, that a voice entered a half the worker had not refilled yet.
        A diagnostic: nothing the voices do depends on it. Any thread. */
    static std::uint64_t underrunCount();

private:
    void requestRefill (int half);
    void beginGeneration (std::uint32_t requests);
    void readHalfFrame (int half, std::uint64_t index, float& left, float& right) const;
    std::uint64_t fillHalf (Zone& zone, int half, std::uint64_t fromFrame);

    const int numHalfFrames;
    const bool halves16;
    std::unique_ptr<std::int16_t[]> int16Halves[2];
    std::unique_ptr<float[]> floatHalves[2];

    // Audio thread only.
    double ringPosition = 0.0;
    int currentHalf = -1;

    // Request state, shared by the audio thread (writes on start and half changes), the worker
    // (reads; counts served requests down) and cancelRefills. The generation sits in the upper
    // 32 bits of requestState and the number of outstanding requests in the lower 32 bits.
    std::atomic<std::uint64_t> requestState { 0 };
    std::atomic<int> requestedHalf { -1 };
    std::atomic<Zone*> streamZone { nullptr };
    std::atomic<std::uint64_t> startFileFrame { 0 };
    // Whether each half holds the data its latest request asked for: cleared by the audio thread
    // when it requests the half, set by the worker once it is read. Diagnostics only.
    std::atomic<bool> halfReady[2] { false, false };

    // Worker only: the file frame at which the next refill continues.
    std::uint64_t nextFileFrame = 0;
};
