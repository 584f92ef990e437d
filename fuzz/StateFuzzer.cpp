// Feeds arbitrary bytes to the processor as a host's saved state, then applies whatever follows
// the instrument path directly, as a load job would after loading. Every group holds a looped
// sine in memory; a few blocks are then played and must hold finite samples only, and the
// settings must lie within their ranges.

#include "FiniteOutput.h"
#include "instrument/Enumerations.h"
#include "processor/CDUN.h"
#include "processor/UserInteraction.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    struct DecliningInteraction : UserInteraction
    {
        void chooseFolder (const juce::String&, const juce::File&, std::function<void (const juce::String&)> onChosen) override { onChosen ({}); }
        void showMessage (const juce::String&, const juce::String&) override {}
        void showInformation (const juce::String&, const juce::String&, juce::Colour, juce::Colour) override {}
    };

    constexpr int blockSize = 256;

    void addSineZone (MInstrument& instrument, Group& group)
    {
        constexpr int frames = 4410;
        auto zone = std::make_unique<Zone> (instrument);
        if (! zone->allocateSampleMemory (frames, 1))
            return;

        for (int i = 0; i < frames; ++i)
        {
            const float value = 0.5f * (float) std::sin (2.0 * 3.14159265358979 * 440.0 * i / 44100.0);
            if (zone->int16Data != nullptr)
                zone->int16Data[(size_t) i] = (std::int16_t) std::lround (value * 32767.0f);
            else
                zone->floatData[(size_t) i] = value;
        }

        ZoneSettings& s = zone->settings;
        s.rootKey = 69;
        s.highKey = 127;
        s.highVelocity = 127;
        s.playMode = PlayMode::loop;
        s.sampleEnd = s.loopEnd = frames - 1;
        s.release = 100.0f;
        zone->loaded = true;
        group.addZone (std::move (zone));
    }

    /** Plays a few notes over four blocks of all 32 outputs; every sample must be finite. */
    void renderAndCheck (CDUN& target)
    {
        juce::AudioBuffer<float> buffer (2 * CDUN::numOutputBuses, blockSize);
        std::vector<std::vector<float>> rendered ((size_t) buffer.getNumChannels());

        for (int block = 0; block < 4; ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
                for (const int note : { 30, 64, 100 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (note + 10)), note);
            if (block == 2)
                midi.addEvent (juce::MidiMessage::noteOff (1, 64), 0);

            target.processBlock (buffer, midi);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
                rendered[(size_t) c].assign (buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
            fuzzchecks::requireFinite (rendered);
        }

        target.instrument.stopAllVoices();
    }

    // The framework and the processor live until the process ends: the fuzzer exits without
    // unwinding, so nothing here is torn down in an order the framework does not expect.
    CDUN& processor()
    {
        static auto* initialiser = new juce::ScopedJuceInitialiser_GUI();
        static CDUN* instance = [] {
            setenv ("HOME", "/tmp/vantor-state-fuzz-home", 1);
            auto* created = new CDUN (CDUN::Identity { "PELKA-TRZQ-V.01", "Feldrin Composer-VST" });
            created->setUserInteraction (std::make_shared<DecliningInteraction>());
            created->instrument.addGroup ("Second");
            created->instrument.settings.diskStreaming = 0;
            created->instrument.rebuildVoices();
            for (int g = 0; g < created->instrument.groupCount(); ++g)
                addSineZone (created->instrument, *created->instrument.groupAt (g));
            created->prepareToPlay (44100.0, blockSize);
            return created;
        }();
        juce::ignoreUnused (initialiser);
        return *instance;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    CDUN& target = processor();
    target.setStateInformation (data, (int) size);
    target.waitForLoadJobs (1000);

    const auto* nul = static_cast<const std::uint8_t*> (std::memchr (data, 0, size));
    const size_t restOffset = nul != nullptr ? (size_t) (nul - data) + 1 : 0;
    target.applyState (juce::MemoryBlock (data + restOffset, size - restOffset));

    fuzzchecks::requireSettingsInRange (target.instrument);
    renderAndCheck (target);

    juce::MemoryBlock saved;
    target.getStateInformation (saved);
    return 0;
}
