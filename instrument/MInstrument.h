#pragma once

#include "Group.h"
#include "InstrumentSettings.h"
#include "KWTDelegate.h"
#include "engine/EventQueue.h"
#include "engine/EventRecord.h"
#include "engine/KWTThreadClient.h"
#include "engine/MDSVoice.h"
#include "engine/MEffects.h"
#include "engine/MLFO.h"
#include "engine/MMasterFilter.h"
#include "engine/MVoice.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** The instrument: its groups, zones and settings (the model), and the engine that plays them.

    Lifecycle: constructed with its owner (the processor) on the message thread, holding one
    empty "Default Group"; loading replaces the content in place while audio is suspended; the
    same object lives as long as its owner. Destruction sets `closing` first, which makes every
    rendering and voice operation return at once, then clears the content and deletes the voices.

    Threads: groups and zones are added and replaced by the loader and the state-apply job while
    audio is suspended (and on the message thread before rendering starts); the audio thread
    renders. The active-group list has one writer: the audio thread while it dispatches events,
    or the loader and the apply job while audio is suspended; the panel queues its changes as
    events (requestGroupChange) and reads the groups' `active` flags. Settings fields are single
    32-bit values written in one store by the editor, the host-parameter writes of the audio
    thread and the apply job, and read by the audio thread. */
class MInstrument : public KWTThreadClient
{
public:
    /** A wall-clock source in milliseconds; the engine stamps note-ons and voice starts with it. */
    using Clock = double (*)();

    static constexpr int maxQueuedEvents = 8192;
    static constexpr int numControllers = 128;

    MInstrument();
    ~MInstrument() override;
    MInstrument (const MInstrument&) = delete;
    MInstrument& operator= (const MInstrument&) = delete;

    //==============================================================================================
    // Model. Message thread, or the loader while audio is suspended.

    /** Destroys every group and zone and the background image; settings, names and layout stay. */
    void clear();
    /** Replaces the content with a new instrument holding one active "Default Group". */
    void newDefault();
    /** Writes the default values of the user-facing settings, name, vendor and layout. */
    void resetDefaults();

    Group* addGroup (const std::string& groupName);
    int groupCount() const { return (int) groups.size(); }
    Group* groupAt (int index) const;

    Group* currentGroup() const { return current; }
    void setCurrentGroup (int index);
    int currentGroupIndex() const;
    /** The group's index, or -1 for a group the instrument does not hold. */
    int groupIndexOf (const Group* group) const;

    /** The active-group list has one writer at a time: the audio thread while it dispatches, or
        the loader and the state-apply job while audio is suspended. Activating and deactivating
        notify the delegate. Other threads ask for changes through requestGroupChange. */
    void activateGroup (Group* group);
    void deactivateGroup (Group* group);
    /** Empties the active list without notification. */
    void deactivateAll();
    int activeGroupCount() const { return (int) activeGroups.size(); }
    Group* activeGroupAt (int index) const;

    /** Any thread: whether the group is active, from its `active` flag (kept with the list). */
    bool isGroupActive (const Group* group) const;

    /** Any thread, never blocks (the panel): queues a change of the active groups for the audio
        thread, which makes it when it dispatches the next block's events. */
    void requestGroupChange (GroupCommand command, int groupIndex);

    /** Loader thread, audio suspended: replaces the content with the instrument file at path
        (UTF-8). True when the file was read to the end of its groups. */
    bool load (const std::string& path);

    /** Any thread: reads the name (or the vendor, when wantVendor) of an instrument file into text
        and returns its theme colour; 0 with text unchanged when the file is not an instrument.
        The model is not touched. */
    static std::uint32_t readHeader (const std::string& path, bool wantVendor, std::string& text);

    /** Loader thread: takes over the open instrument file that the embedded sample sources read
        from. It stays open until the next clear() or the destruction of the instrument. */
    void adoptInstrumentFile (std::FILE* file);

    /** Held by whoever replaces or destroys zones, sources or voices (the loader, clear, voice
        rebuilds, zone destruction); the streaming worker's refill pass holds it too, and skips the
        instrument while someone else does. Never taken on the audio thread. */
    std::recursive_mutex& replacementLock() { return replacementMutex; }

    void setDelegate (KWTDelegate* newDelegate) { delegate = newDelegate; }
    KWTDelegate* getDelegate() const { return delegate; }

    //==============================================================================================
    // Engine.

    /** Any thread, never blocks. Queues a MIDI event for the audio thread; offset -1 means "as
        soon as possible". An event that finds the queue full is dropped and counted. */
    void enqueueEvent (int status, int channel, int data1, int data2, int offset);

    /** Audio thread. Renders sampleCount samples into channelCount channels (main bus first, then
        auxiliary bus n on channels 2n and 2n + 1). The main bus's channels must exist; a null
        auxiliary channel is a bus the host switched off, and what goes there is dropped. */
    void renderBlock (float* const* channels, int channelCount, int sampleCount);

    /** Before rendering (the host's prepare call): the engine's rate and the zones' playback
        values. Not while a load replaces the groups. */
    void setSampleRate (float rate);
    /** Before rendering: the rate of the engine's own parts (effects, filter, LFO) only; the
        zones keep their values until updateZonePlaybackValues. */
    void setEngineSampleRate (float rate);
    float sampleRate() const { return sampleRateHz.load (std::memory_order_relaxed); }
    /** Model thread with the groups unchanging: every zone's playback values from its group and
        the current rate. */
    void updateZonePlaybackValues();

    /** Any thread: every playing voice is released at the start of the next block. */
    void requestReleaseAll() { releaseAllRequested.store (true); }

    /** Audio thread, once per block when the host reports a position. */
    void setTempo (float bpm, int denominator);
    float tempoBpm() const { return tempo; }
    int tempoDenominator() const { return timeSignatureDenominator; }

    /** Any thread: applies the instrument settings to the engine and notifies the delegate. */
    void recompute();

    /** Message thread: the editor's bend control, -1 .. 1. */
    void setPitchBend (float normalisedBend);

    /** Any thread: queues a reset of the controllers for the next block. */
    void resetControllers();

    /** Message thread, audio suspended: recreates the voice pool with `polyphony` voices. */
    void rebuildVoices();

    int voiceCount() const { return (int) voices.size(); }
    MVoice* voiceAt (int index) const;

    /** Stops every playing voice at once (zones about to be destroyed). */
    void stopAllVoices();

    /** Streaming worker: refill pass. */
    void service() override;

    /** Audio thread, before each block (or a test before rendering): whether the block is
        rendered offline, not in real time. Offline, streamed voices wait for the worker to refill
        a half instead of playing what it holds. */
    void setRenderingOffline (bool offline) { renderingOffline = offline; }
    bool isRenderingOffline() const { return renderingOffline; }

    /** Audio thread: a streaming voice asked for a refill. The worker is woken once, at the end
        of the block, rather than for every request: each wake can cost a system call and, with
        the worker's raised priority, hand the audio thread's core to the worker. */
    void askForRefill() { refillAsked = true; }

    /** Replaces the wall clock (offline rendering, tests). Message thread, before rendering. */
    void setClock (Clock newClock) { clock = newClock; }

    // Read by the voices on the audio thread.
    float pitchBendRatio() const { return bendRatio; }
    bool isPitchBendRamping() const { return bendRamping; }
    float lfoOutput() const { return lfoValue; }
    int lastNote() const { return lastNotePlayed; }

    int controllerValue (int controller) const { return controllers[(size_t) (controller & 127)]; }
    int programNumber() const { return controllers[numControllers]; }
    bool isSustainDown() const { return sustainDown; }
    int pitchBendRangeSemitones() const { return bendRangeSemitones; }
    float volumeGain() const { return volume; }
    float panGainLeft() const { return panLeft; }
    float panGainRight() const { return panRight; }
    /** Events lost because the queue was full. */
    int droppedEventCount() const { return droppedEvents.load(); }

    //==============================================================================================
    // The model's data. The settings record is written by the editor, the host-parameter thread
    // and the state-apply job, and read by the audio thread per sample.
    InstrumentSettings settings {};
    std::string name;
    std::string vendor;
    std::uint32_t backgroundImageSize = 0;
    std::vector<std::uint8_t> backgroundImage;
    std::string extraText;
    std::string layoutXml;
    /** Set at the start of destruction; rendering and voice operations then return at once. */
    std::atomic<bool> closing { false };

private:
    void dispatchEventsAt (int sampleIndex, bool lastSample);
    void dispatch (const EventRecord& event);
    /** Audio thread: a group change queued by requestGroupChange. */
    void changeGroups (const EventRecord& event);
    /** Audio thread: puts the working events in order of offset. */
    void sortEventsByOffset();
    void handleController (int controller, int value);
    void updateActiveGroups (const EventRecord& event);
    void triggerGroup (Group& group, int note, int playedVelocity);
    void startZone (Zone& zone, int note, int velocity, int channelTag);
    MVoice* allocateVoice();
    void releaseVoicesForNote (int note, int channel);
    void fastReleaseAllVoices();
    void setGroupScales (float GroupSettings::*scale, float value);
    void updatePanGains (float pan);
    void reserveActiveGroups();
    /** Audio thread, while dispatching: the time of the event being dispatched in milliseconds,
        for note-on stamps, hold times and voice ages. The wall clock in real time; offline, the
        position on the rendered timeline. */
    double eventTimeMs() const;
    /** Audio thread: the engine's own pseudo-random numbers (no global state, no lock). */
    std::uint32_t nextRandom();

    std::vector<std::unique_ptr<Group>> groups;
    // Capacity is kept at least the number of groups, so that activating a group on the audio
    // thread never reallocates.
    std::vector<Group*> activeGroups;
    Group* current = nullptr;
    KWTDelegate* delegate = nullptr;

    // Pending events: pushed by enqueueEvent on any thread, taken by the audio thread at the start
    // of each block into the working events (audio thread only). Both have fixed capacity.
    EventQueue pendingEvents { maxQueuedEvents };
    std::vector<EventRecord> workingEvents;
    // Audio thread only: room for sorting a full block of working events.
    std::vector<EventRecord> eventScratch;
    size_t eventReadIndex = 0;
    std::atomic<int> droppedEvents { 0 };
    Clock clock;

    // Set by requestReleaseAll on any thread, taken by the audio thread.
    std::atomic<bool> releaseAllRequested { false };
    // Audio thread only: the group scales changed through controllers; the zones are brought up
    // to date once, at the end of the block.
    bool groupScalesChanged = false;
    std::uint32_t randomState = 0x9E3779B9u;

    // Controller state: audio thread only.
    std::array<std::uint8_t, numControllers + 1> controllers {}; // the program follows the controllers
    std::array<std::uint8_t, 128> lastVelocity {};
    std::array<double, 128> noteOnTimeMs {};
    bool sustainDown = false;
    int lastNotePlayed = 60;

    std::vector<std::unique_ptr<MVoice>> voices;
    // The voices of `voices` that stream from disk, for the worker's refill pass.
    std::vector<MDSVoice*> streamingVoices;

    struct FileCloser
    {
        void operator() (std::FILE* file) const { std::fclose (file); }
    };

    std::recursive_mutex replacementMutex;
    // The instrument file of an instrument with embedded samples, shared by their sources.
    std::unique_ptr<std::FILE, FileCloser> instrumentFile;

    MLFO lfo;
    // The main bus's chain: setters on any thread, processing on the audio thread.
    MMasterFilter masterFilter;
    MEffects effects;
    float lfoValue = 0.0f;

    int bendRangeSemitones = 2;
    float bendTarget = 1.0f;
    float bendRatio = 1.0f;
    bool bendRamping = false;
    // volumeTarget and the pan gains are written by recompute on any thread.
    float volumeTarget = 1.0f;
    float volume = 1.0f;
    float panLeft = 1.0f;
    float panRight = 1.0f;

    float tempo = 120.0f;
    int timeSignatureDenominator = 4;
    // Written and read by the audio thread.
    bool renderingOffline = false;
    bool refillAsked = false;
    std::uint64_t framesRendered = 0;
    int dispatchSample = 0;
    // Written by the host's prepare call, read by the loader and the voices.
    std::atomic<float> sampleRateHz { 44100.0f };
};
