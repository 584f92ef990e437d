// Loads the built plug-in binaries the way a host does and checks what the host sees: identity,
// buses, MIDI, and a few rendered blocks. The VST2 build is also opened by hand through its entry
// point and its effect structure read at the byte offsets of the 64-bit VST 2.4 ABI, independently
// of the ABI header the plug-in was compiled with.

#include "PluginBinary.h"
#include "authoring/InstrumentWriter.h"
#include "instrument/Enumerations.h"
#include "instrument/InstrumentSettings.h"
#include "support/TemporaryFolder.h"
#include "support/WavWriter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#ifndef VANTOR_TEST_VST3_PATH
 #error "VANTOR_TEST_VST3_PATH must name the built VST3 bundle"
#endif
#ifndef VANTOR_TEST_VST2_PATH
 #error "VANTOR_TEST_VST2_PATH must name the built VST2 module"
#endif
#if JUCE_PLUGINHOST_LV2 && ! defined(VANTOR_TEST_LV2_PATH)
 #error "VANTOR_TEST_LV2_PATH must name the built LV2 bundle"
#endif

namespace
{
    const juce::String vendorName ("Feldrin Composer-VST");
    constexpr int numOutputBuses = 16;
    constexpr int vst2UniqueId = 0x43614576;                // 'CaEv'
    constexpr int versionCode = 0x020A01;                   // 2.10.1
    const juce::String lv2Uri ("https://feldrin-composer.example/lv2/PELKA-TRZQ-V.01");

    juce::String busName (int bus)
    {
        return bus == 0 ? juce::String ("Main") : "Aux " + juce::String (bus);
    }

    struct LoadedPlugin
    {
        juce::PluginDescription description;
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };

    /** Message thread. Scans the binary with the given format and creates its first plug-in. An
        LV2 host knows plug-ins by URI: it reads the folder that holds the bundle and asks for ours. */
    LoadedPlugin loadPlugin (std::unique_ptr<juce::AudioPluginFormat> format, const juce::String& path)
    {
        juce::AudioPluginFormatManager manager;
        auto& formatRef = *format;
        manager.addFormat (format.release());

        juce::String identifier = path;
        if (formatRef.getName() == "VST3")
            identifier = vst3FileToOpen (juce::File (path));
        else if (formatRef.getName() == "LV2")
        {
            formatRef.searchPathsForPlugins (juce::FileSearchPath (juce::File (path).getParentDirectory().getFullPathName()), false, false);
            identifier = lv2Uri;
        }

        juce::OwnedArray<juce::PluginDescription> found;
        formatRef.findAllTypesForFile (found, identifier);
        if (found.size() != 1)
            return {};

        juce::String error;
        LoadedPlugin loaded { *found[0], manager.createPluginInstance (*found[0], 48000.0, 512, error) };
        return loaded;
    }

    struct TextRow
    {
        const char* what;
        juce::String actual;
        juce::String expected;
    };

    void expectRows (std::initializer_list<TextRow> rows)
    {
        for (const auto& row : rows)
            EXPECT_EQ (row.actual, row.expected) << row.what;
    }

    struct RenderResult
    {
        float peak = 0.0f;
        bool allFinite = true;
        int midiEventsOut = 0;
    };

    /** Plays a note through a few blocks of 512 samples at 48 kHz, with every output channel:
        note-on at sample 100 of the first block, note-off at sample 300 of the third. */
    RenderResult renderNote (juce::AudioPluginInstance& plugin)
    {
        constexpr int blockSize = 512;
        constexpr int numBlocks = 6;

        plugin.setRateAndBufferSizeDetails (48000.0, blockSize);
        plugin.prepareToPlay (48000.0, blockSize);

        juce::AudioBuffer<float> buffer (plugin.getTotalNumOutputChannels(), blockSize);
        juce::MidiBuffer midi;
        RenderResult result;

        for (int block = 0; block < numBlocks; ++block)
        {
            buffer.clear();
            midi.clear();
            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 100);
            if (block == 2)
                midi.addEvent (juce::MidiMessage::noteOff (1, 60), 300);

            plugin.processBlock (buffer, midi);

            result.midiEventsOut += midi.getNumEvents();
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            {
                const float* samples = buffer.getReadPointer (channel);
                for (int i = 0; i < blockSize; ++i)
                {
                    result.allFinite = result.allFinite && std::isfinite (samples[i]);
                    result.peak = std::max (result.peak, std::abs (samples[i]));
                }
            }
        }

        plugin.releaseResources();
        return result;
    }

    /** What every build shows a host: an instrument with MIDI in and no MIDI out, an editor, no
        inputs, and sixteen stereo output buses named as `outputName` gives them. */
    void expectInstrumentShape (juce::AudioPluginInstance& plugin, const juce::PluginDescription& description,
                                const std::function<juce::String (int)>& outputName, bool busesEnabled)
    {
        EXPECT_TRUE (description.isInstrument);
        EXPECT_TRUE (plugin.acceptsMidi());
        EXPECT_FALSE (plugin.producesMidi());
        EXPECT_TRUE (plugin.hasEditor());
        EXPECT_EQ (description.numInputChannels, 0);
        EXPECT_EQ (description.numOutputChannels, 2 * numOutputBuses);

        ASSERT_EQ (plugin.getBusCount (false), numOutputBuses);
        for (int bus = 0; bus < numOutputBuses; ++bus)
        {
            const auto* output = plugin.getBus (false, bus);
            EXPECT_EQ (output->getName(), outputName (bus)) << "bus " << bus;
            EXPECT_EQ (output->getCurrentLayout(), juce::AudioChannelSet::stereo()) << "bus " << bus;
            if (busesEnabled)
            {
                EXPECT_TRUE (output->isEnabled()) << "bus " << bus;
            }
        }
    }

    void expectSilentRender (juce::AudioPluginInstance& plugin)
    {
        const auto result = renderNote (plugin);

        EXPECT_TRUE (result.allFinite);
        // No instrument is installed next to the built binaries, so the note plays nothing.
        EXPECT_EQ (result.peak, 0.0f);
        EXPECT_EQ (result.midiEventsOut, 0);
    }


    /** A copy of a built binary in its own folder, with an instrument of two looped groups in the
        instrument folder beside it, which a new instance loads by itself. */
    juce::File installWithInstrument (const TemporaryFolder& folder, const juce::File& built)
    {
        const juce::File root (folder.file ("plugins"));
        const juce::File copy = root.getChildFile (built.getFileName());
        root.createDirectory();
        if (built.isDirectory())
            built.copyDirectoryTo (copy);
        else
            built.copyFileTo (copy);

        const juce::File instruments = root.getChildFile (built.getFileNameWithoutExtension() + ".instruments");
        instruments.createDirectory();

        WavWriter::writeSine (instruments.getChildFile ("tone.wav").getFullPathName().toStdString(), 22050, 0.5f);

        InstrumentWriter writer;
        writer.name = "first";
        for (int g = 0; g < 2; ++g)
        {
            auto& group = writer.addGroup ("Group " + std::to_string (g));
            group.settings.active = 1;
            auto settings = InstrumentWriter::zoneSettings (22050);
            settings.playMode = PlayMode::loop;
            settings.loopStart = 0;
            settings.loopEnd = 22049;
            writer.addZone (group, "tone.wav", settings);
        }
        EXPECT_TRUE (writer.writeTo (instruments.getChildFile ("0-first.kwt").getFullPathName().toStdString()));
        return copy;
    }

    /** One block of 512 samples, a note held from its start; returns the largest sample. */
    float renderHeldNote (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        buffer.clear();
        plugin.processBlock (buffer, midi);
        return buffer.getMagnitude (0, buffer.getNumSamples());
    }

    //==============================================================================================
    // The VST2 entry point and effect structure as a host sees them, by byte offset (64-bit).

    using HostCallback = std::intptr_t (*) (void* effect, std::int32_t opcode, std::int32_t index,
                                            std::intptr_t value, void* ptr, float opt);
    using EntryPoint = void* (*) (HostCallback);
    using Dispatcher = std::intptr_t (*) (void* effect, std::int32_t opcode, std::int32_t index,
                                          std::intptr_t value, void* ptr, float opt);

    namespace effect
    {
        constexpr size_t magic = 0, dispatcher = 8, numInputs = 48, numOutputs = 52, flags = 56,
                         object = 96, uniqueId = 112, version = 116, processReplacing = 120,
                         processDoubleReplacing = 128;
    }

    namespace opcode
    {
        constexpr std::int32_t close = 1, getInputProperties = 33, getOutputProperties = 34,
                               getPlugCategory = 35, getEffectName = 45, getVendorString = 47,
                               getProductString = 48, getVendorVersion = 49, canDo = 51,
                               getVstVersion = 58;
        constexpr std::int32_t hostVersion = 1;
    }

    namespace pin
    {
        constexpr size_t size = 128, label = 0, flags = 64, arrangementType = 68;
        constexpr std::int32_t isActive = 1, isStereo = 2, useSpeaker = 4;
        constexpr std::int32_t stereoArrangement = 1;
    }

    template <typename T>
    T fieldAt (const void* base, size_t offset)
    {
        T value;
        std::memcpy (&value, static_cast<const char*> (base) + offset, sizeof (T));
        return value;
    }

    /** The least a host must answer before a plug-in will create itself: its interface version. */
    std::intptr_t minimalHost (void*, std::int32_t opcode, std::int32_t, std::intptr_t, void*, float)
    {
        return opcode == opcode::hostVersion ? 2400 : 0;
    }

    juce::String dispatchForText (Dispatcher dispatcher, void* effect, std::int32_t op)
    {
        char text[256] {};
        dispatcher (effect, op, 0, 0, text, 0.0f);
        return juce::String::fromUTF8 (text);
    }

    /** The host reads each parameter's text through the plug-in format's own call. */
    void expectParameterText (juce::AudioPluginInstance& plugin)
    {
        struct Row { const char* name; float normalised; const char* text; };
        const Row rows[] = {
            { "Gain", 48.0f / 66.0f, "-12.0 dB" },
            { "Glide Time", std::pow (0.25f, 0.2f), "250 ms" },
            { "Filter Cutoff Frequency", std::pow ((1200.0f - 20.0f) / 19980.0f, 0.2f), "1.20 kHz" },
            { "LFO Rate", (3.0f - 0.001f) / 19.999f, "3.0 Hz" },
            { "Delay Enable", 1.0f, "On" },
            { "Reverb Mix", 0.25f, "25%" },
            { "Group 1 Pan", 0.25f, "L 50" },
        };

        for (const auto& row : rows)
        {
            juce::AudioProcessorParameter* found = nullptr;
            for (auto* parameter : plugin.getParameters())
                if (parameter->getName (100) == row.name)
                    found = parameter;
            ASSERT_NE (found, nullptr) << row.name;
            found->setValue (row.normalised);
            EXPECT_EQ (found->getCurrentValueAsText(), juce::String (row.text)) << row.name;
        }
    }
} // namespace

//==================================================================================================
TEST (PluginHosting, TheVst3BuildShowsItsIdentityAndSixteenStereoOutputsAndRendersANote)
{
    auto loaded = loadPlugin (std::make_unique<juce::VST3PluginFormat>(), VANTOR_TEST_VST3_PATH);
    ASSERT_NE (loaded.instance, nullptr) << VANTOR_TEST_VST3_PATH;
    auto& plugin = *loaded.instance;
    const auto& description = loaded.description;

    expectRows ({
        { "description name", description.name, "PELKA-TRZQ-V.01" },
        { "instance name", plugin.getName(), "PELKA-TRZQ-V.01" },
        { "vendor", description.manufacturerName, vendorName },
        { "version", description.version, "2.10.1" },
        { "format", description.pluginFormatName, "VST3" },
        { "category", description.category, "Instrument" },
    });

    EXPECT_EQ (plugin.getBusCount (true), 0);
    expectInstrumentShape (plugin, description, busName, true);

    expectSilentRender (plugin);
    expectParameterText (plugin);
}

TEST (PluginHosting, TheVst2BuildShowsItsIdentityFlagsAndThirtyTwoOutputPinsAndRendersANote)
{
    auto loaded = loadPlugin (std::make_unique<juce::VSTPluginFormat>(), VANTOR_TEST_VST2_PATH);
    ASSERT_NE (loaded.instance, nullptr) << VANTOR_TEST_VST2_PATH;
    auto& plugin = *loaded.instance;
    const auto& description = loaded.description;

    // A VST2 host names the plug-in after its effect name; the framework's host keeps the file
    // name in `name`.
    expectRows ({
        { "effect name", description.descriptiveName, "PELKA-DGW4-V.01" },
        { "vendor", description.manufacturerName, vendorName },
        { "version", description.version, "2.10.1.0" },
        { "format", description.pluginFormatName, "VST" },
        { "category", description.category, "Synth" },
    });

    EXPECT_EQ (description.uniqueId, vst2UniqueId);
    EXPECT_EQ (description.deprecatedUid, vst2UniqueId);
    EXPECT_FALSE (plugin.supportsDoublePrecisionProcessing());

    // VST2 has no buses, only 32 output pins labelled with their bus and channel (read raw
    // below); the framework's host rebuilds one stereo bus per pair, named after its left pin.
    EXPECT_EQ (plugin.getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin.getTotalNumOutputChannels(), 2 * numOutputBuses);
    expectInstrumentShape (plugin, description, [] (int bus) { return busName (bus) + " L"; }, false);

    expectSilentRender (plugin);
    expectParameterText (plugin);
    loaded.instance.reset();

    // The same binary through its entry point, read as raw 64-bit VST 2.4 structures.
    juce::DynamicLibrary module;
    ASSERT_TRUE (module.open (VANTOR_TEST_VST2_PATH));
    auto entryPoint = reinterpret_cast<EntryPoint> (module.getFunction ("VSTPluginMain"));
    ASSERT_NE (entryPoint, nullptr);

    void* effect = entryPoint (&minimalHost);
    ASSERT_NE (effect, nullptr);

    struct IntRow { const char* what; std::int64_t actual, expected; };
    const IntRow fields[] = {
        { "magic 'VstP'", fieldAt<std::int32_t> (effect, effect::magic), 0x56737450 },
        { "numInputs", fieldAt<std::int32_t> (effect, effect::numInputs), 0 },
        { "numOutputs", fieldAt<std::int32_t> (effect, effect::numOutputs), 2 * numOutputBuses },
        { "uniqueID", fieldAt<std::int32_t> (effect, effect::uniqueId), vst2UniqueId },
        { "version", fieldAt<std::int32_t> (effect, effect::version), versionCode },
        { "object set", fieldAt<void*> (effect, effect::object) != nullptr, 1 },
        { "processReplacing set", fieldAt<void*> (effect, effect::processReplacing) != nullptr, 1 },
        { "processDoubleReplacing set", fieldAt<void*> (effect, effect::processDoubleReplacing) != nullptr, 1 },
    };
    for (const auto& row : fields)
        EXPECT_EQ (row.actual, row.expected) << row.what;

    struct FlagRow { const char* what; std::int32_t bit; bool expected; };
    const FlagRow flagRows[] = {
        { "has editor", 1 << 0, true },
        { "can replacing", 1 << 4, true },
        { "program chunks", 1 << 5, true },
        { "is synth", 1 << 8, true },
        { "no sound in stop", 1 << 9, false },
        { "can double replacing", 1 << 12, false },
    };
    const auto flags = fieldAt<std::int32_t> (effect, effect::flags);
    for (const auto& row : flagRows)
        EXPECT_EQ ((flags & row.bit) != 0, row.expected) << row.what;

    auto dispatcher = fieldAt<Dispatcher> (effect, effect::dispatcher);
    ASSERT_NE (dispatcher, nullptr);

    expectRows ({
        { "effGetEffectName", dispatchForText (dispatcher, effect, opcode::getEffectName), "PELKA-DGW4-V.01" },
        { "effGetProductString", dispatchForText (dispatcher, effect, opcode::getProductString), "PELKA-DGW4-V.01" },
        { "effGetVendorString", dispatchForText (dispatcher, effect, opcode::getVendorString), vendorName },
    });

    char receiveMidi[] = "receiveVstMidiEvent";
    const IntRow answers[] = {
        { "effGetVstVersion", dispatcher (effect, opcode::getVstVersion, 0, 0, nullptr, 0.0f), 2400 },
        { "effGetVendorVersion", dispatcher (effect, opcode::getVendorVersion, 0, 0, nullptr, 0.0f), versionCode },
        { "effGetPlugCategory (synth)", dispatcher (effect, opcode::getPlugCategory, 0, 0, nullptr, 0.0f), 2 },
        { "effCanDo receiveVstMidiEvent", dispatcher (effect, opcode::canDo, 0, 0, receiveMidi, 0.0f), 1 },
    };
    for (const auto& row : answers)
        EXPECT_EQ (row.actual, row.expected) << row.what;

    struct PinRow { bool input; int index; bool exists; juce::String label; std::int32_t flags; };
    std::vector<PinRow> pins;
    for (int channel = 0; channel < 2 * numOutputBuses; ++channel)
    {
        const bool left = channel % 2 == 0;
        pins.push_back ({ false, channel, true, busName (channel / 2) + (left ? " L" : " R"),
                          pin::isActive | pin::useSpeaker | (left ? pin::isStereo : 0) });
    }
    pins.push_back ({ false, 2 * numOutputBuses, false, {}, 0 });
    pins.push_back ({ true, 0, false, {}, 0 });

    for (const auto& row : pins)
    {
        const auto where = juce::String (row.input ? "input pin " : "output pin ") + juce::String (row.index);
        char properties[pin::size] {};
        const auto exists = dispatcher (effect, row.input ? opcode::getInputProperties : opcode::getOutputProperties,
                                        row.index, 0, properties, 0.0f);
        EXPECT_EQ (exists != 0, row.exists) << where;
        if (exists == 0)
            continue;

        EXPECT_EQ (juce::String::fromUTF8 (properties + pin::label), row.label) << where;
        EXPECT_EQ (fieldAt<std::int32_t> (properties, pin::flags), row.flags) << where;
        EXPECT_EQ (fieldAt<std::int32_t> (properties, pin::arrangementType), pin::stereoArrangement) << where;
    }

    dispatcher (effect, opcode::close, 0, 0, nullptr, 0.0f);
}

#if JUCE_PLUGINHOST_LV2
TEST (PluginHosting, TheLv2BuildShowsItsUriIdentityAndSixteenStereoOutputsAndRendersANote)
{
    auto loaded = loadPlugin (std::make_unique<juce::LV2PluginFormat>(), VANTOR_TEST_LV2_PATH);
    ASSERT_NE (loaded.instance, nullptr) << VANTOR_TEST_LV2_PATH;
    auto& plugin = *loaded.instance;
    const auto& description = loaded.description;

    expectRows ({
        { "identifier", description.fileOrIdentifier, lv2Uri },
        { "description name", description.name, "PELKA-TRZQ-V.01" },
        { "instance name", plugin.getName(), "PELKA-TRZQ-V.01" },
        { "vendor", description.manufacturerName, vendorName },
        { "format", description.pluginFormatName, "LV2" },
    });

    EXPECT_EQ (plugin.getBusCount (true), 0);
    expectInstrumentShape (plugin, description, busName, false);

    // The parameters reach an LV2 host as LV2 parameters, each under a URI of its own; the host
    // adds a bypass parameter for the plug-in's "enabled" port.
    int ownParameters = 0, gainParameters = 0;
    for (auto* parameter : plugin.getParameters())
    {
        ownParameters += parameter != plugin.getBypassParameter() ? 1 : 0;
        gainParameters += parameter->getName (100) == "Gain" ? 1 : 0;
    }
    EXPECT_EQ (ownParameters, 93);
    EXPECT_EQ (gainParameters, 1);

    expectSilentRender (plugin);
}
#endif

TEST (PluginHosting, EitherBuildWithAnInstrumentBesideItPassesAValidatorsStateAudioAndBusRounds)
{
    // A validator's rounds with an instrument loaded and playing. State: save the state, then for
    // each parameter set a random value, restore the state and read the parameter at once. Audio:
    // every rate and block size. Buses: enable all, disable all but the main one, restore the
    // default layout and play again.
    struct FormatRow
    {
        const char* name;
        std::function<std::unique_ptr<juce::AudioPluginFormat>()> makeFormat;
        const char* builtPath;
    };
    const FormatRow rows[] = {
        { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, VANTOR_TEST_VST3_PATH },
        { "VST2", [] { return std::make_unique<juce::VSTPluginFormat>(); }, VANTOR_TEST_VST2_PATH },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        TemporaryFolder folder;
        const juce::File installed = installWithInstrument (folder, juce::File (row.builtPath));

        auto loaded = loadPlugin (row.makeFormat(), installed.getFullPathName());
        ASSERT_NE (loaded.instance, nullptr);
        auto& plugin = *loaded.instance;
        plugin.setRateAndBufferSizeDetails (48000.0, 512);
        plugin.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (plugin.getTotalNumOutputChannels(), 512);

        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (renderHeldNote (plugin, buffer) < 0.1f && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (5);
        ASSERT_GT (renderHeldNote (plugin, buffer), 0.1f) << "the instrument beside the plug-in never played";

        // The instrument plays before its load has been marked done; until then a saved state is
        // the request (the path alone), not the instrument's settings.
        const auto holdsSettings = [&plugin] {
            juce::MemoryBlock state;
            plugin.getStateInformation (state);
            return state.getSize() > sizeof (InstrumentSettings);
        };
        while (! holdsSettings() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (5);
        ASSERT_TRUE (holdsSettings());

        // The parameters a validator automates: the framework's host adds hidden controller
        // and bypass parameters to the VST3 build's own.
        juce::Array<juce::AudioProcessorParameter*> parameters;
        for (auto* parameter : plugin.getParameters())
            if (parameter->isAutomatable() && parameter != plugin.getBypassParameter())
                parameters.add (parameter);
        EXPECT_EQ (parameters.size(), 93);

        std::mt19937 random (1215);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        for (auto* parameter : parameters)
            parameter->setValue (unit (random));
        renderHeldNote (plugin, buffer);

        juce::MemoryBlock saved;
        plugin.getStateInformation (saved);
        std::vector<float> savedValues;
        for (auto* parameter : parameters)
            savedValues.push_back (parameter->getValue());

        for (int i = 0; i < parameters.size(); ++i)
        {
            parameters[i]->setValue (unit (random));
            plugin.setStateInformation (saved.getData(), (int) saved.getSize());
            // The validators' tolerance: a restore that completes meanwhile shows what the engine
            // holds, which for a setting the engine overrides (the reverb size under a send) is
            // not the value the host gave.
            EXPECT_NEAR (parameters[i]->getValue(), savedValues[(size_t) i], 0.1f) << parameters[i]->getName (100);
        }

        juce::MemoryBlock savedAgain;
        plugin.getStateInformation (savedAgain);
        EXPECT_TRUE (savedAgain == saved);

        // The restores finish in the background (a block may be silent while one is applied);
        // then the instrument plays on, block after block.
        const auto restoredBy = juce::Time::getMillisecondCounter() + 20000;
        int soundingBlocks = 0;
        while (soundingBlocks < 20 && juce::Time::getMillisecondCounter() < restoredBy)
            soundingBlocks = renderHeldNote (plugin, buffer) > 0.0f ? soundingBlocks + 1 : 0;
        EXPECT_EQ (soundingBlocks, 20) << "the instrument does not play on after the restores";

        // Audio: every rate and block size a validator tries, prepared again without a release in
        // between, buffers filled with noise before each block; nothing but finite, normal
        // numbers comes out, and the note sounds.
        juce::Random noise (77);
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            for (const int blockSize : { 64, 128, 256, 512, 1024 })
            {
                plugin.prepareToPlay (rate, blockSize);
                juce::AudioBuffer<float> block (plugin.getTotalNumOutputChannels(), blockSize);
                float peak = 0.0f;
                int badSamples = 0;
                for (int b = 0; b < 10; ++b)
                {
                    for (int c = 0; c < block.getNumChannels(); ++c)
                        for (int k = 0; k < blockSize; ++k)
                            block.setSample (c, k, noise.nextFloat() * 2.0f - 1.0f);
                    juce::MidiBuffer midi;
                    if (b == 0)
                        midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
                    if (b == 9)
                        midi.addEvent (juce::MidiMessage::noteOff (1, 64), 0);
                    plugin.processBlock (block, midi);

                    for (int c = 0; c < block.getNumChannels(); ++c)
                        for (int k = 0; k < blockSize; ++k)
                        {
                            const float sample = block.getSample (c, k);
                            badSamples += std::isfinite (sample) && (sample == 0.0f || std::abs (sample) >= 1.17549435e-38f) ? 0 : 1;
                            peak = std::max (peak, std::abs (sample));
                        }
                }
                EXPECT_EQ (badSamples, 0) << rate << " Hz, " << blockSize;
                EXPECT_GT (peak, 0.0f) << rate << " Hz, " << blockSize;
            }
        }

        const auto defaultLayout = plugin.getBusesLayout();
        plugin.releaseResources();
        // A VST2 host cannot switch pins off, so only the VST3 build disables its auxiliary buses.
        EXPECT_TRUE (plugin.enableAllBuses());
        EXPECT_EQ (plugin.disableNonMainBuses(), juce::String (row.name) == "VST3");
        EXPECT_TRUE (plugin.setBusesLayout (defaultLayout));
        plugin.prepareToPlay (48000.0, 512);
        EXPECT_GT (renderHeldNote (plugin, buffer), 0.0f);
        plugin.releaseResources();
    }
}
