/*
 * Defines one 592-byte record that serves both as the engine's live settings and as their stored
 * form, so its memory layout is the format. The struct has no methods or default values;
 * MInstrument holds one, zeroes it and then fills it from its defaults. Compile-time checks pin
 * the total size and every field's offset, so an edit that would shift stored data stops the
 * build. Threads share the record field by field without a lock, so a reader can meet a new
 * lfoRate beside an old lfoDepth.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/** The instrument's user-visible settings, stored byte for byte in the instrument file and in the
    plug-in state. Every field is one 32-bit value written in one store: the editor, the host's
    parameter thread and the state-apply job write fields while the audio thread reads them. */
struct InstrumentSettings
{
    std::int32_t streamBufferFrames;
    // The stored size comes from the file and is limited when a load copies it to the active
    // streamBufferFrames: 0 takes the default 44100, 1000 is raised to 16384 and 200000 is cut to
    // 96000 (limits in InstrumentReader).
    std::int32_t storedStreamBufferFrames;
    std::int32_t sampleStorage16;
    std::int32_t storedSampleStorage16;
    std::int32_t diskStreaming;
    std::int32_t storedDiskStreaming;
    // MInstrument::rebuildVoices sizes the voice pool from this value, so a new number has no
    // effect on the pool until the voices are rebuilt.
    std::int32_t polyphony;
    // On load, 0 or a negative count becomes 32 voices, and 1000 becomes 256.
    std::int32_t storedPolyphony;
    std::int32_t interpolation;
    std::int32_t velocityCurve;
    std::int32_t voiceMode;
    float glideTime;            // ms
    float masterVolume;         // dB
    float masterPan;            // -1 .. 1
    std::int32_t lfoShape;
    std::int32_t lfoDestination;
    std::int32_t lfoDepthSource;
    float lfoRate;              // Hz
    float lfoDepth;             // 0 .. 1
    float reverbSend;           // 0 .. 1
    std::int32_t velocityFloor; // dB
    std::int32_t velocitySpan;  // dB
    // Holds bytes 88 to 91; removing it would pull filterType and what follows down by four bytes.
    std::uint8_t reserved1[4];
    std::int32_t filterType;
    // For example, 0.5 gives 20 + 9990 = 10010 Hz.
    float filterCutoff;         // 0 .. 1, 20 + 19980 x value Hz
    std::uint32_t themeColour;  // ARGB
    std::int32_t outputClip;
    std::int32_t distortionOn;
    float distortionDrive;
    float distortionGain;
    float distortionMix;
    std::int32_t fixedVelocity;
    std::int32_t cabinetOn;
    // Sits ahead of delayOn and apart from delaySync because the stored order decides the place;
    // the two are separate values at offsets 132 and 144.
    std::int32_t delaySync2;
    std::int32_t delayOn;
    float delayTime;            // seconds
    std::int32_t delaySync;
    float delayFeedback;
    float delayMix;
    std::int32_t chorusOn;
    float chorusFrequency;
    float chorusMod;
    float chorusMix;
    std::int32_t reverbOn;
    float reverbSize;
    float reverbDamping;
    float reverbWidth;
    float reverbMix;
    // Fills the record from byte 192 to 592. A new field can take its place at the start of this
    // block if the array shrinks by the same number of bytes, which leaves the earlier offsets and
    // the total size unchanged.
    std::uint8_t reserved2[400];
};

// The members need at most 4-byte alignment and their sizes are multiples of 4, so there is no
// padding: 48 slots of 4 bytes plus 400 reserved bytes make 592.
static_assert (sizeof (InstrumentSettings) == 592);
// The size check alone would miss two swapped fields of equal size, so the offsets are checked one
// by one.
static_assert (offsetof (InstrumentSettings, streamBufferFrames) == 0);
static_assert (offsetof (InstrumentSettings, storedStreamBufferFrames) == 4);
static_assert (offsetof (InstrumentSettings, sampleStorage16) == 8);
static_assert (offsetof (InstrumentSettings, storedSampleStorage16) == 12);
static_assert (offsetof (InstrumentSettings, diskStreaming) == 16);
static_assert (offsetof (InstrumentSettings, storedDiskStreaming) == 20);
static_assert (offsetof (InstrumentSettings, polyphony) == 24);
static_assert (offsetof (InstrumentSettings, storedPolyphony) == 28);
static_assert (offsetof (InstrumentSettings, interpolation) == 32);
static_assert (offsetof (InstrumentSettings, velocityCurve) == 36);
static_assert (offsetof (InstrumentSettings, voiceMode) == 40);
static_assert (offsetof (InstrumentSettings, glideTime) == 44);
static_assert (offsetof (InstrumentSettings, masterVolume) == 48);
static_assert (offsetof (InstrumentSettings, masterPan) == 52);
static_assert (offsetof (InstrumentSettings, lfoShape) == 56);
static_assert (offsetof (InstrumentSettings, lfoDestination) == 60);
static_assert (offsetof (InstrumentSettings, lfoDepthSource) == 64);
static_assert (offsetof (InstrumentSettings, lfoRate) == 68);
static_assert (offsetof (InstrumentSettings, lfoDepth) == 72);
static_assert (offsetof (InstrumentSettings, reverbSend) == 76);
static_assert (offsetof (InstrumentSettings, velocityFloor) == 80);
static_assert (offsetof (InstrumentSettings, velocitySpan) == 84);
static_assert (offsetof (InstrumentSettings, reserved1) == 88);
static_assert (offsetof (InstrumentSettings, filterType) == 92);
static_assert (offsetof (InstrumentSettings, filterCutoff) == 96);
static_assert (offsetof (InstrumentSettings, themeColour) == 100);
static_assert (offsetof (InstrumentSettings, outputClip) == 104);
static_assert (offsetof (InstrumentSettings, distortionOn) == 108);
static_assert (offsetof (InstrumentSettings, distortionDrive) == 112);
static_assert (offsetof (InstrumentSettings, distortionGain) == 116);
static_assert (offsetof (InstrumentSettings, distortionMix) == 120);
static_assert (offsetof (InstrumentSettings, fixedVelocity) == 124);
static_assert (offsetof (InstrumentSettings, cabinetOn) == 128);
static_assert (offsetof (InstrumentSettings, delaySync2) == 132);
static_assert (offsetof (InstrumentSettings, delayOn) == 136);
static_assert (offsetof (InstrumentSettings, delayTime) == 140);
static_assert (offsetof (InstrumentSettings, delaySync) == 144);
static_assert (offsetof (InstrumentSettings, delayFeedback) == 148);
static_assert (offsetof (InstrumentSettings, delayMix) == 152);
static_assert (offsetof (InstrumentSettings, chorusOn) == 156);
static_assert (offsetof (InstrumentSettings, chorusFrequency) == 160);
static_assert (offsetof (InstrumentSettings, chorusMod) == 164);
static_assert (offsetof (InstrumentSettings, chorusMix) == 168);
static_assert (offsetof (InstrumentSettings, reverbOn) == 172);
static_assert (offsetof (InstrumentSettings, reverbSize) == 176);
static_assert (offsetof (InstrumentSettings, reverbDamping) == 180);
static_assert (offsetof (InstrumentSettings, reverbWidth) == 184);
static_assert (offsetof (InstrumentSettings, reverbMix) == 188);
static_assert (offsetof (InstrumentSettings, reserved2) == 192);
