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

// The ranges; the host parameters' ranges lie within them.
constexpr float minVolumeDb = -60.0f, maxVolumeDb = 6.0f;
constexpr float maxGlideMs = 1000.0f;
constexpr float minLfoRateHz = 0.0f, maxLfoRateHz = 20.02f;
constexpr float maxDelaySeconds = 8.0f;
constexpr std::int32_t minVelocityFloorDb = -60, maxVelocityFloorDb = 0;
constexpr std::int32_t maxVelocitySpanDb = 60;
constexpr float maxEnvelopeScale = 2.0f;
constexpr float maxReleaseTriggerMs = 1000.0f;
constexpr float maxTransposeSemitones = 12.0f;
constexpr std::int32_t maxOutputBus = 15;
constexpr float minZoneVolumeDb = -96.0f, maxZoneVolumeDb = 24.0f;
constexpr float minSustainDb = -96.0f;
constexpr float maxEnvelopeMs = 60000.0f;
constexpr float maxFineTuneCents = 1200.0f;
} // namespace SettingsLimits
