#pragma once

#include "GroupSettings.h"
#include "InstrumentSettings.h"
#include "ZoneSettings.h"

/** The range of every settings value the engine computes with, applied where whole records enter:
    the instrument reader and the state restore. (Host parameters hold their values to their own
    ranges, which lie within these; a control that writes a field does the same.) A float that is
    not a number takes the field's default, an infinity or any other value outside the range the
    nearest end; an enumeration outside its items takes its default; keys and velocities stay
    within 0 .. 127. Nothing here allocates or blocks; any thread. */
namespace SettingsLimits
{
/** value within [low, high]; NaN gives fallback. */
float within (float value, float low, float high, float fallback);

/** The sound settings: the fields a restored state sets, and the reverb send. Storage choices,
    polyphony, switches, the fixed velocity, the theme colour and the reserved bytes are left. */
void limit (InstrumentSettings& settings);

/** Every group field the engine computes with except `active`, which its readers decide on. */
void limit (GroupSettings& settings);

/** The keys, velocities, levels, pan, envelope times and tuning of a zone; its frame positions
    are fitted to its sample when it is prepared for playing. */
void limit (ZoneSettings& settings);

// The ranges. They keep the output finite and the memory bounded, and no more: a stored
// instrument plays as authored even where a host parameter's range is narrower (the parameters'
// ranges lie within these).
constexpr float minVolumeDb = -144.0f, maxVolumeDb = 24.0f;
constexpr float maxGlideMs = 60000.0f;
constexpr float minLfoRateHz = 0.0f, maxLfoRateHz = 1000.0f;
/** Semitones under the pitch destination; a gain or a pan swing elsewhere. */
constexpr float maxLfoDepth = 24.0f;
/** The chorus's own range of rates. */
constexpr float maxChorusHz = 20.0f;
/** The delay lines are allocated for this much. */
constexpr float maxDelaySeconds = 8.0f;
constexpr std::int32_t minVelocityFloorDb = -60, maxVelocityFloorDb = 0;
constexpr std::int32_t maxVelocitySpanDb = 60;
constexpr float maxEnvelopeScale = 16.0f;
constexpr float maxReleaseTriggerMs = 60000.0f;
constexpr float maxTransposeSemitones = 48.0f;
constexpr std::int32_t maxOutputBus = 15;
constexpr float minZoneVolumeDb = -96.0f, maxZoneVolumeDb = 24.0f;
constexpr float minSustainDb = -96.0f;
constexpr float maxEnvelopeMs = 60000.0f;
constexpr float maxFineTuneCents = 1200.0f;
} // namespace SettingsLimits
