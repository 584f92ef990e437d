/*
 * Fits the player's exponential envelope to a source envelope by matching levels and times at
 * chosen points. map computes the decay first, because the release fit asks playerLevel where that
 * decay has brought the note after the reference hold, and sourceLevelDb for the same moment in
 * the source. apply wraps map, adds the warnings and writes the four results into the zone.
 */
#include "EnvelopeMapping.h"

#include "instrument/SettingsLimits.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double dbPerNeper = 8.685889638065035; // 20 / ln 10

    double gainOf (double db) { return std::pow (10.0, db / 20.0); }

    /** The lowest level a release is fitted from; below it a note is close to silent anyway. */
    constexpr double lowestReleaseLevelDb = -50.0;
} // namespace

double EnvelopeMapping::sourceLevelDb (const Source& source, double timeMs)
{
    // Time 0 has no logarithm, so it gets a fixed very low level; halfway through the attack the
    // result is about -6 dB.
    if (timeMs < source.attackMs)
        return timeMs <= 0.0 ? -144.0 : 20.0 * std::log10 (timeMs / source.attackMs);

    const double decayingMs = timeMs - source.attackMs - source.holdMs;
    if (decayingMs <= 0.0)
        return 0.0;
    const double sustainDb = std::min (source.sustainDb, 0.0);
    if (source.decayMs <= 0.0)
        return sustainDb;
    return std::max (sustainDb, -decayingMs * fallRangeDb / source.decayMs);
}

double EnvelopeMapping::playerLevel (const Player& player, double timeMs)
{
    const double sustain = gainOf (player.sustainDb);
    const double decayingMs = timeMs - player.attackMs;
    if (decayingMs <= 0.0)
        return 1.0;
    if (player.decayMs <= 0.0)
        return sustain;
    return sustain + (1.0 - sustain) * std::exp (-decayingMs / player.decayMs);
}

EnvelopeMapping::Player EnvelopeMapping::map (const Source& source)
{
    Player player;
    const double attackMs = std::max (source.attackMs, 0.0);
    const double holdMs = std::max (source.holdMs, 0.0);
    const double decayMs = std::max (source.decayMs, 0.0);
    const double releaseMs = std::max (source.releaseMs, 0.0);
    const double sustainDb = std::clamp (source.sustainDb, -fallRangeDb, 0.0);

    player.attackMs = (float) attackMs;
    player.sustainDb = (float) sustainDb;

    if (sustainDb < 0.0)
    {
        // The initial slope in dB of an exponential approach to the sustain gain s with time
        // constant T is dbPerNeper * (1 - s) / T; the source falls fallRangeDb per decayMs.
        const double initialMs = decayMs * dbPerNeper / fallRangeDb * (1.0 - gainOf (sustainDb));
        // The fall is followed no further than -60 dB. With a decay of 1000 ms, a sustain of -20
        // dB and a hold of 100 ms, initialMs is about 78, sourceFallMs is 200 and the decay
        // becomes 78 * 300 / 200, about 117 ms.
        const double sourceFallMs = decayMs * -std::max (sustainDb, silenceDb) / fallRangeDb;
        if (sourceFallMs > 0.0)
            player.decayMs = (float) (initialMs * (holdMs + sourceFallMs) / sourceFallMs);
        else
            player.decayMs = (float) (holdMs / 2.0);
    }

    if (releaseMs > 0.0)
    {
        const Source clean { attackMs, holdMs, decayMs, sustainDb, releaseMs };
        // The floor of -50 dB keeps both start levels above the -60 dB end point, so the tail and
        // the logarithm below stay positive.
        const double fromDb = std::max (sourceLevelDb (clean, releaseReferenceHoldMs), lowestReleaseLevelDb);
        const double sourceTailMs = releaseMs * (fromDb - silenceDb) / fallRangeDb;

        const double from = std::max (playerLevel (player, releaseReferenceHoldMs), gainOf (lowestReleaseLevelDb));
        // From full level timeConstants is about 0.9926, so a 1000 ms release, with a tail of 600
        // ms, gives roughly 604 ms.
        const double timeConstants = std::log ((from - playerReleaseTarget) / (gainOf (silenceDb) - playerReleaseTarget));
        player.releaseMs = (float) (sourceTailMs / timeConstants);
    }

    for (float* time : { &player.attackMs, &player.decayMs, &player.releaseMs })
        if (*time > SettingsLimits::maxEnvelopeMs)
            *time = SettingsLimits::maxEnvelopeMs, player.held = true;
    return player;
}

void EnvelopeMapping::apply (const Source& source, ZoneSettings& zone, ImportWarnings& warnings, const std::string& holdName,
                             const std::string& timesName)
{
    // With sustain at full level the hold sounds no different from the sustain, so no warning is
    // due.
    if (source.holdMs > 0.0 && source.sustainDb < 0.0)
        warnings.add (holdName, "the envelope has no hold stage; the decay is lengthened to end when the source's does");
    const auto envelope = map (source);
    if (envelope.held)
        warnings.add (timesName, "envelope times beyond the player's 60 s are held at 60 s");
    zone.attack = envelope.attackMs;
    zone.decay = envelope.decayMs;
    zone.sustain = envelope.sustainDb;
    zone.release = envelope.releaseMs;
}
