#pragma once

#include "MVoice.h"

#include <atomic>
#include <cstdint>
#include <memory>

/** A voice that streams its zone from disk. The stream of a note is its zone's frames in playing
    order, from sampleStart on, with the loop unrolled into it (StreamReader): stream frames
    0 .. halfFrames - 1 are the zone's preload, and stream generation g (frames halfFrames
    × (g + 1) and on) is read by the streaming worker into ring half g % 2.

    The voice keeps the same logical position as an in-memory voice and maps the frames it reads
    onto the stream; where a loop without crossfade is joined, the neighbours across the loop
    points are the frames as stored (kept by the zone), exactly as an in-memory voice reads them.
    A streamed note therefore plays the same samples as the same zone held in memory, as long as
    each half is refilled before the voice reaches it.

    Requests: a start asks for generations 0 and 1; once the voice has left a generation behind,
    it asks for the one after the next in the half that held it. Each request is tagged with the
    note's serial number and the generation, and a half counts as filled only when its filled tag
    equals the tag the voice wants, so data read for an earlier note is never taken for this one.
    The instrument wakes the worker once at the end of a block in which requests were made.

    The voice reads a half only once it has seen (acquire) the filled tag it wants, and the worker
    writes a half only while its filled tag differs from the wanted one, so the two never touch
    the same half at once. Realtime rendering never waits: a half that is not filled when the voice
    reaches it reads as silence (the worker may be writing it) until its filled tag arrives, and
    counts as one underrun. Offline rendering (MInstrument::isRenderingOffline) waits for the
    worker instead, up to offlineRefillTimeoutMs, and counts an underrun only when that time runs
    out.

    Lifecycle: created by MInstrument::rebuildVoices (ring halves allocated and zeroed there),
    destroyed by the next rebuild or the instrument's destructor, both while the instrument's
    replacement lock keeps the worker out of the instrument. */
class MDSVoice : public MVoice
{
public:
    /** The longest an offline render waits for one refill before it gives up on it. */
    static constexpr int offlineRefillTimeoutMs = 10000;

    /** Message or loader thread. halfFrames frames per ring half, stereo, 16-bit or float. */
    MDSVoice (MInstrument& owner, int halfFrames, bool sixteenBit);

    /** Audio thread. A fresh start primes the ring: reading begins with the zone's preload and
        generations 0 and 1 are requested. */
    bool start (Zone* zone, int note, int velocity, int channel) override;

    /** Audio thread. Interpolated frame at the voice's logical position (the position in frames
        from the start of the sample data, as an in-memory voice has it), read from the stream. */
    void readInterpolated (double position, float& left, float& right) override;

    /** Audio thread, through MVoice::renderSpan. Renders the span in stretches, each from a
        window of frames copied from the stream, as an in-memory voice renders from its zone's
        memory; sample by sample where a stretch would reach the loop end or a step is too long
        for a window. */
    int renderStreamedSpan (float* left, float* right, const PitchModulation* pitch, int numSamples, SpanPitch spanPitch);

    /** Audio thread. Frame index of the half that holds the frame last read (of the other half
        with otherHalf), or of the zone's preload while the voice still reads the preload. */
    void readFrame (std::uint64_t index, float& left, float& right, bool otherHalf) override;

    /** Streaming worker, with the instrument's replacement lock. Reads every half whose wanted
        generation it does not hold yet. */
    void refill();

    /** Loader or message thread, with the instrument's replacement lock: drops every outstanding
        request, because the zone is about to be destroyed. */
    void cancelRefills();

    /** Whether a refill request waits for the worker. Any thread. */
    bool hasPendingRefill() const;

    /** Times, in the whole process, that a voice reached a half the worker had not refilled (in
        offline rendering: had not refilled within the time-out). A diagnostic: nothing the
        voices do depends on it. Any thread. */
    static std::uint64_t underrunCount();

private:
    // Steps longer than this many frames render sample by sample; a window holds the frames of
    // a whole span at that step.
    static constexpr int maxWindowStep = 8;
    static constexpr int windowFrames = maxSpan * maxWindowStep + 16;
    // The most samples the span loops play at once.
    static constexpr int laneGroup = 8;

    struct StreamFrame
    {
        float left = 0.0f, right = 0.0f;
    };

    void requestGeneration (std::int64_t generation);
    /** Follows the loop: a frame before the last one read means the position went back to the
        loop start, and the stream index moves on by the loop length. */
    void followPosition (std::int64_t frame);
    /** The generation that stream frame streamIndex (numHalfFrames or later) belongs to. */
    std::int64_t generationOf (std::int64_t streamIndex) const;
    bool waitForGeneration (std::int64_t generation, std::uint64_t tag);
    void prepareGenerations (std::int64_t lowestStreamFrame, std::int64_t highestStreamFrame);
    StreamFrame logicalFrame (std::int64_t frame) const;
    StreamFrame streamFrame (std::int64_t streamIndex) const;
    std::uint64_t tagFor (std::int64_t generation) const;
    /** Points frames at the stream's own memory when frames firstFrame .. lastFrame lie in one
        run of the preload or of one half, with no frame as stored among them. */
    bool windowInPlace (std::int64_t firstFrame, std::int64_t lastFrame, FrameWindow& frames) const;
    /** Asks the processor to bring stream frames firstStreamFrame .. lastStreamFrame of the
        halves the voice may read into the cache. */
    void prefetchStream (std::int64_t firstStreamFrame, std::int64_t lastStreamFrame) const;
    /** Copies frames firstFrame .. lastFrame into the window, as floats. */
    void fillWindow (std::int64_t firstFrame, std::int64_t lastFrame);

    // The worker reads the ring's shape and the tags below on every pass, over all voices: both
    // sit on cache lines of their own, away from the state the audio thread writes per span,
    // so that the two cores do not pass those lines back and forth.
    alignas (64) const int numHalfFrames;
    const bool halves16;
    std::unique_ptr<std::int16_t[]> int16Halves[2];
    std::unique_ptr<float[]> floatHalves[2];
    // The frames a span reads, as floats, interleaved by the zone's channel count. Audio thread.
    std::unique_ptr<float[]> window;

    // The note's stream, audio thread only. The stream index of logical frame i is
    // i + streamOffset; each wrap of the loop adds the loop length.
    std::uint32_t noteSerial = 0;
    std::int64_t streamOffset = 0;
    std::int64_t lastReadFrame = 0;
    std::int64_t lastFileFrame = 0;
    std::int64_t loopStartFrame = 0, loopEndFrame = 0, loopFrames = 0;
    bool looping = false;
    bool wrapped = false;
    // A loop joined without crossfade: neighbours across its points are the frames as stored.
    bool storedLoopEdges = false;
    std::int64_t requestedUpTo = 1;
    std::int64_t checkedUpTo = -1;
    int currentHalf = -1;
    // The last generation generationOf found, and its first stream frame. Audio thread only.
    mutable std::int64_t cachedGeneration = 0;
    mutable std::int64_t generationStart;
    // Per half: the generation the voice has seen the worker finish there (its filled tag, read
    // with acquire), -1 for none. Audio thread only; a half is read only for this generation.
    std::int64_t readableGeneration[2] { -1, -1 };

    // Per half: the tag (note serial, generation + 1) the voice wants it to hold, written by the
    // audio thread (and cleared by cancelRefills), read by the worker; and the tag it holds,
    // written by the worker once the half is read, read by the audio thread. 0: nothing.
    alignas (64) std::atomic<std::uint64_t> wantedTag[2] { 0, 0 };
    std::atomic<std::uint64_t> filledTag[2] { 0, 0 };
    // The zone the requests read from: written by the audio thread before the wanted tags (and
    // by cancelRefills), read by the worker after them.
    std::atomic<Zone*> streamZone { nullptr };
    // An offline render waits for this voice's refill: written by the audio thread under the
    // refill mutex, read by the worker after each refill, which then notifies the waiter.
    std::atomic<bool> awaited { false };
};
