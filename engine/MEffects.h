#pragma once

#include "MCabinet.h"
#include "MChorus.h"
#include "MDelay.h"
#include "MDistortion.h"
#include "instrument/InstrumentSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

/** The effects of the main bus, in order: distortion, cabinet, delay, chorus and reverb, each run
    only while it is switched on. A stage switched off keeps its state (lines, filters, reverb
    tail) and resumes with it when switched on again.

    Threads: the constructor and setEffectsSampleRate run while the audio thread is not rendering
    (construction, prepareToPlay) and are the only places that allocate. setEffectParams and
    setTempo run on any thread; they only store values that the audio thread takes up at its next
    processMain. processMain runs on the audio thread. */
class MEffects
{
public:
    MEffects();

    /** Takes up the effect settings: switches, drive, gains, mixes, delay times (from the tempo
        when a tempo division is chosen), chorus rate and depth, reverb parameters. When the
        reverb is off and reverbSend is above 0, the reverb is switched on and the settings'
        reverb fields are rewritten: reverbMix = reverbSend, damping 1, size 0.6, width 0.7. */
    void setEffectParams (InstrumentSettings& settings) noexcept;

    /** Prepares every stage for the rate (44100 when the rate is not positive) and clears the delay
        lines, the chorus lines, the reverb and the distortion filters. The settings last given
        stay in force at the new rate. */
    void setEffectsSampleRate (double rate);

    /** Stores the tempo used by the tempo divisions; they take effect at the next
        setEffectParams. */
    void setTempo (float bpm, int denominator) noexcept;

    /** One sample of the main bus, processed in place. */
    void processMain (float& left, float& right) noexcept;

    /** The delay time in seconds for a setting of delayTime and a tempo division (0 "Use time", 1 to
        13 the divisions of TempoDivision): the note value at the tempo, counting beats in units of
        the time signature's denominator, or delayTime when no division or tempo applies. */
    static float delaySeconds (float delayTime, int division, float bpm, int denominator) noexcept;

private:
    void applyPendingSettings() noexcept;

    // Audio thread, except in the constructor and setEffectsSampleRate.
    juce::Reverb reverb;
    MDelay delay;
    MDistortion distortionLeft;
    MDistortion distortionRight;
    MCabinet cabinetLeft;
    MCabinet cabinetRight;
    MChorus chorus;
    std::uint32_t appliedVersion = 0;

    // Written by setEffectsSampleRate, read by setEffectParams and the audio thread.
    std::atomic<double> sampleRate { 48000.0 };

    // Written by setEffectParams, read by the audio thread every sample.
    std::atomic<bool> distortionOn { false };
    std::atomic<bool> delayOn { false };
    std::atomic<bool> chorusOn { false };
    std::atomic<bool> reverbOn { false };
    std::atomic<bool> cabinetOn { false };

    // Written by setTempo (the engine, audio thread), read by setEffectParams.
    std::atomic<float> tempoBpm { 120.0f };
    std::atomic<int> timeSignatureDenominator { 4 };

    // Written by setEffectParams, which then moves pendingVersion; the audio thread reads them
    // when it sees the version move.
    std::atomic<float> pendingDrive { 0.9f };
    std::atomic<float> pendingInputGain { 1.0f };
    std::atomic<float> pendingDistortionMix { 1.0f };
    std::atomic<float> pendingDelayLeftSeconds { 0.0f };
    std::atomic<float> pendingDelayRightSeconds { 0.0f };
    std::atomic<float> pendingDelayFeedback { 0.0f };
    std::atomic<float> pendingDelayMix { 1.0f };
    std::atomic<float> pendingChorusLeftHz { 0.7f };
    std::atomic<float> pendingChorusRightHz { 0.9f };
    std::atomic<float> pendingChorusDepth { 0.0f };
    std::atomic<float> pendingChorusMix { 0.0f };
    std::atomic<float> pendingRoomSize { 0.5f };
    std::atomic<float> pendingDamping { 0.5f };
    std::atomic<float> pendingReverbMix { 0.33f };
    std::atomic<float> pendingWidth { 1.0f };
    std::atomic<std::uint32_t> pendingVersion { 0 };
};
