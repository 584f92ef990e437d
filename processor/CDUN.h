#pragma once

#include "instrument/KWTDelegate.h"
#include "instrument/MInstrument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <string>

/** The audio processor the host talks to: one per plug-in instance.

    Lifecycle: created by the plug-in factory on the message thread with the build's identity;
    owns the instrument (model and engine) for its whole life. The host calls prepareToPlay and
    then processBlock on its audio thread; destruction happens on the message thread after any
    editor has been closed.

    Threads: processBlock, reset and prepareToPlay on the host's audio thread; everything else on
    the message thread. The meter peaks are written by the audio thread and read and zeroed by
    the editor's timer without a lock (a lost update only affects the display). */
class CDUN : public juce::AudioProcessor,
             public KWTDelegate
{
public:
    /** The names a build is made with. */
    struct Identity
    {
        juce::String pluginName;
        juce::String vendorName;
    };

    static constexpr int numOutputBuses = 16;
    static constexpr int numMeteredChannels = 32;
    static constexpr int meterLeftPeak = 32;
    static constexpr int meterRightPeak = 33;

    explicit CDUN (const Identity& identity);
    ~CDUN() override;

    /** Output bus n is named "Main" for 0, "Aux n" otherwise. */
    static juce::String busName (int busIndex);

    //==============================================================================================
    const juce::String getName() const override { return pluginName; }
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool supportsMPE() const override { return false; }
    bool isMidiEffect() const override { return false; }
    void reset() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Any thread: asks an open editor to re-read the instrument (asynchronously). */
    void requestEditorRefresh();

    //==============================================================================================
    // KWTDelegate: the instrument's notifications.
    bool loadProgress (float fraction, const std::string& groupName, const std::string& samplePath) override;
    void activeGroupsChanged() override;
    void locateSample (const std::string& path, char* reply) override;
    void propertiesChanged() override;

    //==============================================================================================
    MInstrument instrument;
    juce::String vendorName;
    juce::String pluginName;
    juce::StringArray instrumentFiles;
    std::map<juce::String, juce::String> displayNames;
    juce::String currentInstrumentPath;
    int currentIndex = -1;
    juce::String requestedPath;
    bool loading = false;
    bool loadSucceeded = true;
    juce::String resolvedSamplePath;
    juce::LookAndFeel_V3 lookAndFeel;
    juce::String instrumentFolder;
    /** Peak-hold levels: 0 .. 31 one per output channel, 32 left and 33 right over all buses.
        Written by the audio thread, read and zeroed by the editor. */
    float meterPeaks[34] {};

private:
    static BusesProperties makeBuses();
    void createParameters();
    void updateMeters (const juce::AudioBuffer<float>& buffer);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CDUN)
};
