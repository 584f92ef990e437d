#pragma once

#include "ZoneSettings.h"

#include <cstdint>
#include <memory>

class Group;
class MInstrument;

/** One key and velocity range of a group, mapped to one sample.

    Lifecycle: created by the loader (or a test) for its instrument, handed to a group with
    Group::addZone, destroyed by its group. Destruction stops the instrument's playing voices
    first, so that no voice keeps reading a freed zone. Not copyable. */
class Zone
{
public:
    /** Message or loader thread. Settings zeroed; storage flags copied from the instrument's
        active settings. */
    explicit Zone (MInstrument& owner);
    ~Zone();
    Zone (const Zone&) = delete;
    Zone& operator= (const Zone&) = delete;

    /** Derives the envelope coefficients and gains from the zone, its group and the engine's
        sample rate. Message thread, or the audio thread when a controller changes a group scale. */
    void updatePlaybackValues();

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
    double lastUseTime = 0.0;
    bool mono = true;
    bool streamed = false;
    bool storage16 = true;
    int preloadFrames = 0;
};
