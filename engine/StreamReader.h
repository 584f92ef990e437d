#pragma once

#include <cstdint>

class Zone;

/** Reads a zone's sample for disk streaming: the preparation of a zone once its points are known
    (clamps, crossfade material, preload), and the block reads that fill a preload or a streaming
    voice's ring half.

    A block read always fills a whole block. When the zone loops and the block reaches the loop
    end, the loop is unrolled into the block (as often as it fits), and with a loop crossfade the
    last min (loop length, crossfade length) frames before every loop end fade into the material
    that precedes the loop start, so that the voice reads straight through without knowing about
    loop points. A frame's fade weight depends only on its distance to the loop end, so the fade is
    the same wherever block boundaries fall. A block read leaves the sample file open for the
    zone's next one while at most keptOpenFiles wave files are open in the process (beyond that it
    closes it again), and stamps the zone's lastUseTime.

    Threads: prepareZone runs on the loading thread; readBlock on the loading thread (preloads) and
    on the streaming worker (ring halves), never on the audio thread. */
class StreamReader
{
public:
    /** Frames of the crossfade material kept per zone, for up to two channels. */
    static constexpr int maxCrossfadeFrames = 48000;

    /** Clamps the zone's points to its sample; for a streamed zone reads the crossfade material
        (only when the zone has a loop crossfade and frames before its loop start), the stored
        frames around its points, and then the preload, unless the preload that the zone holds
        already is the one its points ask for. Does nothing for a zone without a sample source. */
    static void prepareZone (Zone& zone);

    /** Reads the preload of a streamed zone: preloadFrames frames from sampleStart, through a
        block read, and the stored frames around its points. False when the memory cannot be
        allocated (the zone then holds none). */
    static bool readPreload (Zone& zone);

    /** Whether the zone's loop ends fade into the material before its loop start. Any thread. */
    static bool fadesLoopEnds (const Zone& zone);

    /** Crossfade length in frames for a LoopCrossfade value: 0 for none (0 or negative). */
    static int crossfadeFrames (int loopCrossfade);

    /** Reads numFrames frames from file frame `frame` into destination (interleaved by the sample's
        channel count, 16-bit or float), unrolling the loop. Frames the source cannot deliver are
        silent. Returns the file frame at which the next block continues. */
    static std::uint64_t readBlock (Zone& zone, std::uint64_t frame, std::int16_t* destination, int numFrames);
    static std::uint64_t readBlock (Zone& zone, std::uint64_t frame, float* destination, int numFrames);

    /** Frames filled by block reads in the whole process, for measurements. Any thread. */
    static std::uint64_t framesRead();

    /** How many open wave files block reads leave open between blocks, in the whole process:
        well below the system's limit of open C streams (2048 at most on Windows). */
    static constexpr int defaultKeptOpenFiles = 256;
    /** Benchmarks: another bound (0: every block read opens and closes its file). */
    static void setKeptOpenFiles (int count);
};
