/*
 * Lays out a group's settings as one fixed 580-byte record, which the instrument reader fills with
 * a single block read, then brings within limits before the group's zones are read. The assertions
 * stop the build if an edit moves a field.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/** A group's user-visible settings, stored byte for byte in the instrument file and in the
    plug-in state. Written by the editor, the host's parameter thread and the loader while the
    audio thread reads them; the audio thread itself writes `active`. */
struct GroupSettings
{
    // No field has an initialiser: holders create the record with {}, so a record cut short by the
    // end of the file keeps zeros in its unread bytes until the limits are applied.
    std::int32_t triggerMode;
    std::int32_t triggerChannel;
    std::int32_t triggerNote;
    std::int32_t triggerController;
    std::int32_t triggerLow;
    std::int32_t triggerHigh;
    std::int32_t triggerProgram;
    std::int32_t zoneSelection;
    float attackScale;
    float decayScale;
    float sustainScale;
    float releaseScale;
    std::int32_t lowKey;
    std::int32_t highKey;
    // The high bound comes first here, unlike the key range above.
    std::int32_t highVelocity;
    std::int32_t lowVelocity;
    std::int32_t releaseTrigger;
    float releaseTriggerTime; // ms
    float gain;               // dB
    std::int32_t disabled;
    std::int32_t outputBus;
    float pan;
    // Loading activates the group only for 1 and resets other values to 0; if no group ends up
    // active, the first one is activated.
    std::int32_t active;
    float transpose;          // semitones
    // A new field must take its bytes from here: 24 fields of 4 bytes make 96, and 96 + 484 = 580.
    std::uint8_t reserved[484];
};

// The zone count follows the record directly in the file, so a record 4 bytes longer would swallow
// it.
static_assert (sizeof (GroupSettings) == 580);
// The size alone would not reveal two swapped fields of equal width.
static_assert (offsetof (GroupSettings, triggerMode) == 0);
static_assert (offsetof (GroupSettings, triggerChannel) == 4);
static_assert (offsetof (GroupSettings, triggerNote) == 8);
static_assert (offsetof (GroupSettings, triggerController) == 12);
static_assert (offsetof (GroupSettings, triggerLow) == 16);
static_assert (offsetof (GroupSettings, triggerHigh) == 20);
static_assert (offsetof (GroupSettings, triggerProgram) == 24);
static_assert (offsetof (GroupSettings, zoneSelection) == 28);
static_assert (offsetof (GroupSettings, attackScale) == 32);
static_assert (offsetof (GroupSettings, decayScale) == 36);
static_assert (offsetof (GroupSettings, sustainScale) == 40);
static_assert (offsetof (GroupSettings, releaseScale) == 44);
static_assert (offsetof (GroupSettings, lowKey) == 48);
static_assert (offsetof (GroupSettings, highKey) == 52);
static_assert (offsetof (GroupSettings, highVelocity) == 56);
static_assert (offsetof (GroupSettings, lowVelocity) == 60);
static_assert (offsetof (GroupSettings, releaseTrigger) == 64);
static_assert (offsetof (GroupSettings, releaseTriggerTime) == 68);
static_assert (offsetof (GroupSettings, gain) == 72);
static_assert (offsetof (GroupSettings, disabled) == 76);
static_assert (offsetof (GroupSettings, outputBus) == 80);
static_assert (offsetof (GroupSettings, pan) == 84);
static_assert (offsetof (GroupSettings, active) == 88);
static_assert (offsetof (GroupSettings, transpose) == 92);
static_assert (offsetof (GroupSettings, reserved) == 96);
