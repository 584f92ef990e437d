/*
 * Fixes the 608-byte layout of a zone record, with compile-time checks on its size and field
 * offsets so that an edit cannot silently shift stored data.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/** A zone's user-visible settings, stored byte for byte in the instrument file. */
struct ZoneSettings
{
    std::int32_t rootKey;
    std::int32_t lowKey;
    std::int32_t highKey;
    std::int32_t highVelocity;
    // The high velocity comes before the low one, unlike the keys; swapping them would exchange
    // the two in stored files.
    std::int32_t lowVelocity;
    std::int32_t playMode;
    // Six 32-bit fields end at byte 24, a multiple of 8, so no padding precedes these.
    std::uint64_t sampleStart; // frames
    // Inclusive: Zone::attach stores the length minus one.
    std::uint64_t sampleEnd;
    std::uint64_t loopStart;
    std::uint64_t loopEnd;
    float volume;              // dB
    float pan;                 // -1 .. 1
    float attack;              // ms
    float decay;               // ms
    // A level, not a time; 0 is full level.
    float sustain;             // dB
    float release;             // ms
    float fineTune;            // cents
    std::int32_t fixedPitch;
    std::int32_t ignoreVelocity;
    std::int32_t exclusiveGroup;
    std::int32_t loopCrossfade;
    // Fills bytes 100 to 607. A new field has to take its bytes from here: a 32-bit one leaves
    // 504.
    std::uint8_t reserved[508];
};

static_assert (sizeof (ZoneSettings) == 608);
static_assert (offsetof (ZoneSettings, rootKey) == 0);
static_assert (offsetof (ZoneSettings, lowKey) == 4);
static_assert (offsetof (ZoneSettings, highKey) == 8);
static_assert (offsetof (ZoneSettings, highVelocity) == 12);
static_assert (offsetof (ZoneSettings, lowVelocity) == 16);
static_assert (offsetof (ZoneSettings, playMode) == 20);
static_assert (offsetof (ZoneSettings, sampleStart) == 24);
static_assert (offsetof (ZoneSettings, sampleEnd) == 32);
static_assert (offsetof (ZoneSettings, loopStart) == 40);
static_assert (offsetof (ZoneSettings, loopEnd) == 48);
static_assert (offsetof (ZoneSettings, volume) == 56);
static_assert (offsetof (ZoneSettings, pan) == 60);
static_assert (offsetof (ZoneSettings, attack) == 64);
static_assert (offsetof (ZoneSettings, decay) == 68);
static_assert (offsetof (ZoneSettings, sustain) == 72);
static_assert (offsetof (ZoneSettings, release) == 76);
static_assert (offsetof (ZoneSettings, fineTune) == 80);
static_assert (offsetof (ZoneSettings, fixedPitch) == 84);
static_assert (offsetof (ZoneSettings, ignoreVelocity) == 88);
static_assert (offsetof (ZoneSettings, exclusiveGroup) == 92);
static_assert (offsetof (ZoneSettings, loopCrossfade) == 96);
static_assert (offsetof (ZoneSettings, reserved) == 100);
