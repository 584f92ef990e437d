#pragma once

#include "UserInteraction.h"
#include "engine/EventQueue.h"
#include "instrument/KWTDelegate.h"
#include "instrument/MInstrument.h"
#include "ui/CLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDUNParameter;
class CDUNBoolParameter;
class CDUNGroupParameter;
class SampleFolderIndex;

/** The audio processor the host talks to: one per plug-in instance.

    Lifecycle: created by the plug-in factory on the message thread with the build's identity;
    owns the instrument (model and engine) for its whole life. The host calls prepareToPlay and
    then processBlock on its audio thread; destruction happens on the message thread after any
    editor has been closed.

    Threads: processBlock on the host's audio thread, under the framework's callback lock;
    prepareToPlay, reset, the program and state calls on whichever thread the host uses (they may
    meet a load running on the load pool); everything else on the message thread. Whatever
    changes the instrument's groups and zones (load and apply jobs) holds modelLock and suspends
    processing; whatever reads the model beside the audio thread holds the callback lock. The
    meter peaks are raised by the audio thread and taken by the editor's timer, as atomics. Host MIDI for an open editor's panel goes
    through a fixed-size lock-free queue that the editor empties on the message thread. */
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

    static constexpr int engineVersion = 21001;
    static constexpr const char* playerVersion = "2.10.1";

    /** The settings file's name and folder, shared by every instance on the machine. */
    static juce::PropertiesFile::Options settingsOptions();
    static juce::File settingsFile();
    /** Moves the settings file of this process below another application-data folder (empty: the
        user's own). For programs that must not touch the user's settings, such as the
        command-line tools and the tests on Windows, where the folder cannot be moved through the
        environment; set before any processor exists. */
    static void setApplicationDataFolder (const juce::File& folder);
    static juce::File applicationDataFolder();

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

    /** Any thread, the audio thread included (a flag the message thread polls): asks an open
        editor to re-read the instrument. */
    void requestEditorRefresh();

    /** The audio thread, or a thread holding the callback lock: writes the host parameters that
        changed since the last call into the instrument. */
    void applyParameterChanges();

    /** Message thread: moves the host parameters to what the instrument holds (after a load or a
        restored state), telling the host, without writing the instrument back. */
    void updateParametersFromInstrument();

    /** Message thread: the panel has written the setting behind the host parameter with this
        number ("2", or "0 100" for a group's); the parameter takes the setting's value inside a
        change gesture, so the host sees and records the move, and the setting is not written back.
        A number that names no parameter, or a load in progress, changes nothing. */
    void announcePanelChange (const juce::String& parameterNumber);

    /** Any thread: the ID the host knows the parameter with this number by ("2", or "0 100" for a
        group's): the number itself, except in the LV2 build, which puts a letter before it. */
    juce::String hostParameterId (const juce::String& parameterNumber) const;

    //==============================================================================================
    // Instrument library and loading.

    /** The folder beside the plug-in binary named after it, with the suffix ".instruments". */
    static juce::String defaultInstrumentFolder();
    /** True when at least one folder of a search path exists. */
    static bool namesAnExistingFolder (const juce::String& searchPath);
    /** The settings key under which the instrument folder is remembered. */
    juce::String instrumentFolderKey() const;

    /** Message thread: rebuilds the instrument list from a search path (folders separated by
        ";") and starts loading the first instrument when there is one. */
    void scanInstrumentFolder (const juce::String& searchPath);

    /** Any thread but the audio thread (the message thread, or a host thread through the program
        and state calls); never waits for a load. Requests an instrument by index (path empty) or
        by full path, with a state block applied afterwards. A new instrument replaces requests
        that have not started and cancels a running load. */
    void loadInstrument (int index, juce::String path, const juce::MemoryBlock& stateBlock, bool fromState);

    /** Load-pool thread: the body of a load job; `request` numbers the request it serves. */
    void runLoad (const juce::String& path, int index, const juce::MemoryBlock& stateBlock, std::uint64_t request);

    /** Load-pool thread (tests: any thread but the audio thread): applies the part of a state
        block that follows the instrument path, with processing suspended. */
    void applyState (const juce::MemoryBlock& block);
    /** Load-pool thread: the body of an apply job, for the instrument at path. */
    void runApply (const juce::String& path, const juce::MemoryBlock& block, std::uint64_t request);

    /** Load thread: finds a missing sample below its own folder, then below the last chosen
        folder, then asks the user for a folder (on the message thread) and looks below it. The
        folder walks run here, not on the message thread, so that destroying the processor or
        stopping the load job ends them. Returns the path found, or an empty string. */
    juce::String resolveMissingSample (const juce::String& path);

    /** Any thread: the first regular file below the folders of searchPath whose name matches name
        (ignoring case). The walks are bounded and follow no links to folders; keepGoing, when
        given, is asked before each entry and ends the search with nothing when it says false. */
    static juce::String findSampleFile (const juce::String& searchPath, const juce::String& name,
                                        const std::function<bool()>& keepGoing = {});

    /** Message thread: the information box. */
    void showInfoBox();
    juce::String infoText() const;

    /** Message thread, before loading: where questions and messages go. */
    void setUserInteraction (std::shared_ptr<UserInteraction> newInteraction);
    /** Message thread. */
    std::shared_ptr<UserInteraction> userInteraction() const { return interaction; }

    /** The instrument files with their display names and the loaded instrument, as one
        consistent copy. */
    struct InstrumentList
    {
        juce::StringArray files;
        std::map<juce::String, juce::String> displayNames;
        juce::String currentPath;
        int currentIndex = -1;
    };
    /** Any thread but the audio thread (a load job may be changing the list). */
    InstrumentList instrumentList() const;

    /** Message thread: the last progress reported by the running load, or -1 before its first. */
    float loadProgressFraction() const { return latestLoadProgress.load (std::memory_order_relaxed); }

    //==============================================================================================
    // Host MIDI shown on the panel.

    /** Message thread (the editor): while on, the audio thread copies the host's note,
        controller and pitch-wheel messages into the panel queue; turning it on first empties the
        queue of anything an earlier editor left. */
    void setPanelReflection (bool on);
    /** Message thread (the editor, the queue's one reader): the next host message for the panel. */
    bool nextPanelEvent (EventRecord& event) { return panelEvents.pop (event); }
    /** Host messages the panel queue had no room for. */
    int droppedPanelEvents() const { return panelEventsDropped.load (std::memory_order_relaxed); }

    /** Waits until no load or apply job is queued or running (tests, tools). Returns false on
        timeout. Not on the message thread while a load may need it. */
    bool waitForLoadJobs (int timeoutMs);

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
    // The paths and the index are written by the message thread and the load job and read by the
    // host's threads; requestLock guards them (never taken on the audio thread).
    juce::String currentInstrumentPath;
    int currentIndex = -1;
    juce::String requestedPath;
    juce::CriticalSection requestLock;
    /** Held by the load and apply jobs while they change the instrument's groups and zones; other
        threads that read the model try it and back off, so nobody waits on a load. Taken through
        ModelHold, never directly. */
    juce::CriticalSection modelLock;

    /** A hold on modelLock (tried, or waited for by the jobs that change the model). On release
        it gives the engine the sample rate of a prepare call that came while the model was held,
        so that no holder can make a prepare call's rate go missing. */
    class ModelHold
    {
    public:
        enum class Mode { tryOnly, wait };
        explicit ModelHold (CDUN& processor, Mode mode = Mode::tryOnly);
        ~ModelHold();
        bool isHeld() const { return held; }

    private:
        CDUN& owner;
        bool held = false;
        JUCE_DECLARE_NON_COPYABLE (ModelHold)
    };
    /** Written by the message thread and the load job, read by the editor and the host. */
    std::atomic<bool> loading { false };
    std::atomic<bool> loadSucceeded { true };
    std::unique_ptr<juce::PropertiesFile> settings;
    CLookAndFeel lookAndFeel;
    juce::String instrumentFolder;
    /** Peak-hold levels: 0 .. 31 one per output channel, 32 left and 33 right over all buses.
        Raised by the audio thread, taken and zeroed by the editor (relaxed: only the display
        depends on them). */
    std::atomic<float> meterPeaks[34] {};

private:
    /** Load thread (or any thread outside the load pool): false once destruction has begun, the
        running job has been asked to stop or a newer instrument was requested. */
    bool loadMayContinue() const;
    void onLoadFinished (bool succeeded, bool superseded, const juce::String& path, const juce::StringArray& silentSamples);
    /** The message naming the samples a load could not find. */
    static juce::String silentZonesText (const juce::StringArray& samples);
    /** Load thread, with modelLock held and processing suspended. */
    void applyStateToModel (const juce::MemoryBlock& block);
    /** The thread restoring a state: the host parameters take the values of the state block at
        once, without writing the instrument (the apply or load job does that). */
    void showRestoredState (const juce::MemoryBlock& block);
    /** The thread restoring a state: when it is the state this processor saved last, every
        parameter takes the value it had then, and the answer is true. */
    bool showSavedValues (const void* data, size_t size);
    /** The thread saving the state: the state block itself. */
    void writeState (juce::MemoryBlock& destination);
    /** The thread saving the state, with modelLock held: the instrument's path, settings and
        groups. */
    void writeModel (juce::MemoryBlock& destination);
    /** Any thread: ends a request; the request saved with the project is dropped only by the job
        that serves the newest one. */
    void finishRequest (std::uint64_t request);
    /** Any thread but the audio thread: gives the engine and the zones the rate of the latest
        prepare call, unless someone holds the model; every ModelHold calls it after letting go. */
    void applyPendingSampleRate();
    /** Message thread: program requests from other threads and editor refreshes. */
    void pollRequests();
    /** Load thread: runs work on the message thread and waits for its answer, giving up at once
        when the processor is being destroyed or no message thread can answer. */
    juce::String askMessageThread (std::function<void (std::function<void (const juce::String&)>)> work);

    static BusesProperties makeBuses();
    void createParameters();
    void updateMeters (const juce::AudioBuffer<float>& buffer);
    /** Audio thread. */
    void raisePeak (int index, float level);

    /** Carries requests from any thread to the message thread (the editor's refresh, program
        changes made on other threads) through flags it polls: the audio thread never posts. */
    struct RequestPoller : juce::Timer
    {
        explicit RequestPoller (CDUN& processor) : owner (processor) {}
        void timerCallback() override { owner.pollRequests(); }
        CDUN& owner;
    };

    // Set by any thread, taken by the message thread's poll.
    std::atomic<bool> editorRefreshPending { false };
    std::atomic<int> requestedProgram { -1 };
    // Host MIDI for the panel: the audio thread pushes (never waiting; a full queue drops), the
    // editor pops on the message thread. The editor switches the copying on and off.
    static constexpr size_t panelEventCapacity = 2048;
    EventQueue panelEvents { panelEventCapacity };
    std::atomic<bool> panelReflection { false };
    std::atomic<int> panelEventsDropped { 0 };
    // Written by the load job at each progress report, read by the editor's timer.
    std::atomic<float> latestLoadProgress { -1.0f };

    // Set by a prepare call, taken with modelLock held.
    std::atomic<bool> sampleRatePending { false };
    std::atomic<float> pendingSampleRate { 44100.0f };

    // Filled once by the constructor; the audio thread walks them for host changes.
    std::vector<CDUNParameter*> floatParameters;
    std::vector<CDUNBoolParameter*> switchParameters;
    std::vector<CDUNGroupParameter*> groupParameters;

    std::shared_ptr<UserInteraction> interaction;
    /** The state block that goes with the newest request, saved with the project while the
        request is served (guarded by requestLock, like the request numbers). */
    juce::MemoryBlock pendingState;
    bool requestPending = false;
    /** Set by a restore of a state that named an instrument still loading without its settings:
        when that load finishes, the instrument takes the values the parameters show (guarded by
        requestLock). */
    bool keepShownValues = false;
    /** The state block saved last and the parameter values at that moment, in the order of the
        float, switch and group parameter lists (guarded by requestLock). */
    juce::MemoryBlock lastSavedState;
    std::vector<float> lastSavedValues;
    std::uint64_t newestRequest = 0;
    /** The newest instrument request; a running load whose number differs gives up. Written
        under requestLock, read by the load thread without it. */
    std::atomic<std::uint64_t> newestLoadRequest { 0 };
    std::atomic<std::uint64_t> runningLoadRequest { 0 };
    /** Load thread only: the folders searched for missing samples during the running load, and
        the names of the samples it could not find. */
    SampleFolderIndex* sampleIndex = nullptr;
    juce::StringArray unresolvedSamples;
    /** False once destruction begins; shared with callbacks queued on the message thread. */
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    /** One thread, so that an apply job never runs while a load job replaces the groups. */
    juce::ThreadPool loadPool { 1 };
    RequestPoller requestPoller { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CDUN)
};
