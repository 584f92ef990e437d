#pragma once

#include "instrument/ZoneSettings.h"

/** Puts a source's tuning into a zone. The player tunes a zone by at most ±1200 cents; beyond
    that, whole semitones move into the root key (a zone tuned up a semitone plays like one whose
    root key is a semitone lower), which keytracked zones play exactly. */
class ZoneTuning
{
public:
    /** Sets zone.fineTune (and, where needed, zone.rootKey) for a tuning of `cents` from the
        zone's current root key. False when the tuning could not be reached and was held. */
    static bool apply (ZoneSettings& zone, double cents);
};
