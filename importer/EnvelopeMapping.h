#pragma once

#include "ImportWarnings.h"

#include "instrument/ZoneSettings.h"

#include <string>

/** The volume envelope of an SFZ region or a SoundFont zone, and the player envelope that sounds
    closest to it.

    Both formats mean the same thing by their times: the attack rises linearly in level, the hold
    stays at full level, the decay falls linearly in dB towards the sustain level, and the release
    falls linearly in dB from wherever the note is; decay and release times are the times of a
    100 dB fall. The player's segments are exponential approaches instead: the decay to the
    sustain level, the release to a target below silence, so that from a lower level the release
    ends sooner. The mapping keeps what is heard:
    - the decay falls at the source's initial rate in dB and, where the source has a hold stage
      the player lacks, is lengthened so that it reaches the sustain level (or −60 dB) when the
      source does;
    - the release reaches −60 dB when the source's does, for a note released after it has been
      held for `releaseReferenceHoldMs` (from the sustain level, where the source has reached it
      by then). */
class EnvelopeMapping
{
public:
    struct Source
    {
        double attackMs = 0.0;
        double holdMs = 0.0;
        double decayMs = 0.0;   // time of a 100 dB fall
        double sustainDb = 0.0; // 0 or below
        double releaseMs = 0.0; // time of a 100 dB fall
    };

    struct Player
    {
        float attackMs = 0.0f;
        float decayMs = 0.0f;
        float sustainDb = 0.0f;
        float releaseMs = 0.0f;
        bool held = false; // a time longer than the player's longest was held to it
    };

    static Player map (const Source& source);

    /** Maps source into the zone's envelope fields, with a warning for a hold stage (named
        holdName) and for times held to the player's longest (named timesName). */
    static void apply (const Source& source, ZoneSettings& zone, ImportWarnings& warnings, const std::string& holdName,
                       const std::string& timesName);

    /** The source's level, in dB, a time after its note-on while the note is held. */
    static double sourceLevelDb (const Source& source, double timeMs);

    /** The player's level, as a gain, a time after its note-on while the note is held. */
    static double playerLevel (const Player& player, double timeMs);

    static constexpr double fallRangeDb = 100.0;
    static constexpr double silenceDb = -60.0;
    static constexpr double releaseReferenceHoldMs = 1000.0;

    /** Where the player's release aims (as a gain): the engine's release target. */
    static constexpr double playerReleaseTarget = -0.5873016;
};
