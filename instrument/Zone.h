#pragma once

#include "ZoneSettings.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class Group;
class MInstrument;
class MSoundFile;

/** One key and velocity range of a group, mapped to one sample.

    Lifecycle: created by the loader (or a test) for its instrument, handed to a group with
    Group::addZone, destroyed by its group. Destruction stops the instrument's playing voices
    first, so that no voice keeps reading a freed zone. Not copyable. */
class Zone
{
public:
    /** Message or loader thread. Settings zeroed; storage flags copied from the instrument's
        active settings; no sample. */
    explicit Zone (MInstrument& owner);

    /** Message or loader thread. As above, then attaches the sample: a wave file at samplePath
        when file is null, otherwise the data embedded in the open instrument file at position.
        `loaded` tells whether that worked. */
    Zone (MInstrument& owner, const std::string& samplePath, std::FILE* file, std::int64_t position);

    ~Zone();
    Zone (const Zone&) = delete;
    Zone& operator= (const Zone&) = delete;

    /** Derives the envelope coefficients and gains from the zone, its group and the engine's
        sample rate. Message thread, or the audio thread when a controller changes a group scale. */
    void updatePlaybackValues();

    /** Loader thread, audio suspended. Replaces the sample source and opens it; on success sets
        the sample's points (and, on the zone's first source, the defaults a fresh sample plays
        with), loads the sample into memory and derives the playback values. False when the
        source cannot be opened or its sample does not fit in memory; `mono` follows the source
        either way. */
    bool attach (const std::string& samplePath, std::FILE* file, std::int64_t position);

    /** Loader thread, audio suspended. Reads the whole sample into memory (16-bit or float, as
        `storage16` says) and closes the source. False when the source is not open or the memory
        cannot be allocated (the zone then holds no sample memory). */
    bool loadWhole();

    /** Loader thread, audio suspended. Replaces the sample memory with numFrames zeroed frames
        of numChannels values, 16-bit or float as `storage16` says. False (and no memory) when
        the size is not positive or cannot be allocated. */
    bool allocateSampleMemory (std::int64_t numFrames, int numChannels);
    void freeSampleMemory();

    ZoneSettings settings {};

    // Playback values, written by updatePlaybackValues, read by the voices on the audio thread.
    float attackCoef = 1.0f;
    float decayCoef = 0.0f;
    float releaseCoef = 0.0f;
    float sustainGain = 1.0f;
    float leftGain = 1.0f;
    float rightGain = 1.0f;
    float volumeGain = 1.0f;

    MInstrument* instrument;
    Group* group = nullptr;
    bool loaded = false;
    // Stamped by every block read (loader or streaming worker), read by the loader.
    std::atomic<double> lastUseTime { 0.0 };
    bool mono = true;
    bool streamed = false;
    bool storage16 = true;
    int preloadFrames = 0;

    std::unique_ptr<MSoundFile> sampleFile;

    // Sample memory, interleaved by the source's channel count: the whole sample, or its preload
    // when streamed. Only the array that matches storage16 is allocated. Written by the loader
    // while audio is suspended, read by the voices on the audio thread.
    std::unique_ptr<float[]> floatData;
    std::unique_ptr<std::int16_t[]> int16Data;
    std::int64_t memoryFrames = 0;
    int memoryChannels = 0;

    // Streamed zones only, written by the loader (StreamReader): the material before the loop
    // start that loop ends fade into (allocated only for a zone with a loop crossfade), and what
    // the preload holds: the file frame it starts at, and whether it is the file's frames as they
    // are, without a loop end inside it.
    std::unique_ptr<float[]> crossfadeSource;
    std::uint64_t preloadStartFrame = 0;
    bool preloadIsPlain = false;

    // Streamed zones only, written by the loader (StreamReader): the frames a loop end fades
    // over, which is the zone's loop crossfade shortened to what the sample holds before the loop
    // start (0: no fade); and the frames as stored just outside the stretches that the stream
    // plays in order, which an in-memory voice reads as interpolation neighbours: the frame
    // before sampleStart, the frame before loopStart and the two after loopEnd (clamped to the
    // sample; silent before its start), as the voice reads them (16-bit data scaled by 1/32768),
    // left then right.
    int crossfadeMaterialFrames = 0;
    float frameBeforeStart[2] {};
    float frameBeforeLoop[2] {};
    float framesAfterLoop[2][2] {};
};
