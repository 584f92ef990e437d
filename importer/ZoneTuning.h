#pragma once

#include "instrument/ZoneSettings.h"

/** Puts a source's tuning and panning into a zone.

    Tuning: The player tunes a zone by at most ±1200 cents; beyond
    that, whole semitones move into the root key (a zone tuned up a semitone plays like one whose
    root key is a semitone lower), which keytracked zones play exactly. */
class ZoneTuning
{
public:
    /** Sets zone.fineTune (and, where needed, zone.rootKey) for a tuning of `cents` from the
        zone's current root key. False when the tuning could not be reached and was held. */
    static bool apply (ZoneSettings& zone, double cents);

    /** The gain, in dB, that gives a mono zone at `pan` the power a constant-power pan gives it
        in the source formats. The player pans by turning one side down, so at the centre both
        sides play at full level: 3 dB more power than a hard-panned zone, where the source
        formats keep the power the same. Stereo samples need nothing: their sides keep their
        levels in both. */
    static double monoPanPowerDb (double pan);
};
