// Proves that rendering allocates nothing and waits for no lock: the test binary replaces the
// global allocation functions, and the C library's blocking lock and wait calls, with ones that
// count, per thread, the calls made while counting is switched on.

#include "authoring/InstrumentWriter.h"
#include "instrument/Enumerations.h"
#include "platform/FileIO.h"
#include "processor/CDUN.h"
#include "support/MessagePump.h"
#include "support/ScriptedInteraction.h"
#include "support/TemporaryFolder.h"
#include "support/VoiceFixture.h"
#include "support/WavWriter.h"
#include "ui/CDUNGUI.h"

#if ! defined(_WIN32)
 #include <dlfcn.h>
 #include <fcntl.h>
 #include <pthread.h>
 #include <semaphore.h>
#endif

#include <cmath>
#include <cstdarg>
#include <mutex>
#include <cstdlib>
#include <new>

// Under the thread sanitizer the counting allocator cannot stand in for the global one: the
// sanitizer's runtime allocates before thread-local storage is ready. The sanitizer builds check
// threads, the ordinary builds check allocation.
#if defined(_WIN32)
// The watch replaces the C library's allocation and lock functions by interposition, which only
// ELF dynamic linking offers; the realtime rules are checked by the Linux build.
TEST (RealtimeAllocation, RenderingAllocatesNothing)
{
    GTEST_SKIP() << "allocations and locks are counted by interposing the C library's functions, "
                    "which Windows does not allow";
}
#elif ! defined(__SANITIZE_THREAD__)

namespace
{
    thread_local bool countingAllocations = false;
    thread_local long allocationCount = 0;
    thread_local long blockingCallCount = 0;
    thread_local long fileOpenCount = 0;

    template <typename Function>
    Function realFunction (const char* name)
    {
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }

    using MutexLock = int (*) (pthread_mutex_t*);
    using SemaphoreWait = int (*) (sem_t*);
    using SemaphoreTimedWait = int (*) (sem_t*, const struct timespec*);

    // The C library's own heap functions, below the replacements of malloc, calloc, realloc and
    // free that this binary makes (the framework's heap blocks call those directly).
    extern "C" void* __libc_malloc (std::size_t);
    extern "C" void* __libc_calloc (std::size_t, std::size_t);
    extern "C" void* __libc_realloc (void*, std::size_t);
    extern "C" void __libc_free (void*);

    void countHeapCall()
    {
        if (countingAllocations)
            ++allocationCount;
    }

    void* allocate (std::size_t size)
    {
        countHeapCall();
        if (void* memory = __libc_malloc (size == 0 ? 1 : size))
            return memory;

        throw std::bad_alloc();
    }

    void release (void* memory)
    {
        if (memory != nullptr)
            countHeapCall();
        __libc_free (memory);
    }

    /** Counts the allocations and the blocking lock and wait calls made on this thread while it
        lives. */
    class AllocationCounter
    {
    public:
        AllocationCounter()
        {
            allocationCount = 0;
            blockingCallCount = 0;
            fileOpenCount = 0;
            countingAllocations = true;
        }

        ~AllocationCounter() { countingAllocations = false; }

        long count() const { return allocationCount; }
        long blockingCalls() const { return blockingCallCount; }
        long fileOpens() const { return fileOpenCount; }
    };
} // namespace

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    static const auto real = realFunction<MutexLock> ("pthread_mutex_lock");
    if (countingAllocations)
        ++blockingCallCount;
    return real (mutex);
}

// Files opened on this thread: the platform layer opens every file through open().
using FileOpen = int (*) (const char*, int, ...);

namespace
{
    int countedOpen (FileOpen real, const char* path, int flags, va_list arguments)
    {
        if (countingAllocations)
            ++fileOpenCount;
        const int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg (arguments, int) : 0;
        return real (path, flags, mode);
    }
} // namespace

extern "C" int open (const char* path, int flags, ...)
{
    static const auto real = realFunction<FileOpen> ("open");
    va_list arguments;
    va_start (arguments, flags);
    const int descriptor = countedOpen (real, path, flags, arguments);
    va_end (arguments);
    return descriptor;
}

extern "C" int open64 (const char* path, int flags, ...)
{
    static const auto real = realFunction<FileOpen> ("open64");
    va_list arguments;
    va_start (arguments, flags);
    const int descriptor = countedOpen (real, path, flags, arguments);
    va_end (arguments);
    return descriptor;
}

extern "C" int sem_wait (sem_t* semaphore)
{
    static const auto real = realFunction<SemaphoreWait> ("sem_wait");
    if (countingAllocations)
        ++blockingCallCount;
    return real (semaphore);
}

extern "C" int sem_timedwait (sem_t* semaphore, const struct timespec* deadline)
{
    static const auto real = realFunction<SemaphoreTimedWait> ("sem_timedwait");
    if (countingAllocations)
        ++blockingCallCount;
    return real (semaphore, deadline);
}

// The address sanitizer brings its own heap functions: under it only operator new and delete are
// counted.
#if ! defined(__SANITIZE_ADDRESS__)
extern "C" void* malloc (std::size_t size)
{
    countHeapCall();
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    countHeapCall();
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* memory, std::size_t size)
{
    countHeapCall();
    return __libc_realloc (memory, size);
}

extern "C" void free (void* memory)
{
    release (memory);
}
#endif

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
void operator delete (void* memory) noexcept { release (memory); }
void operator delete[] (void* memory) noexcept { release (memory); }
void operator delete (void* memory, std::size_t) noexcept { release (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { release (memory); }

using RealtimeAllocation = VoiceFixture;

TEST_F (RealtimeAllocation, TheCounterSeesAllocationsAndLocksOnThisThread)
{
    // Each heap call counts: new and delete, and the C library's functions, which the
    // framework's heap blocks call directly.
    std::mutex mutex;
    AllocationCounter counter;
    auto* value = new int (3);
    delete value;
    EXPECT_EQ (counter.count(), 2);
#if ! defined(__SANITIZE_ADDRESS__)
    juce::HeapBlock<float> block (16);
    block.realloc (4096);
    block.free();
    block.calloc (32);
    EXPECT_EQ (counter.count(), 2 + 4) << "malloc, realloc, free and calloc";
#endif
    {
        const std::lock_guard held (mutex);
    }
    const bool tried = mutex.try_lock();
    if (tried)
        mutex.unlock();
    EXPECT_EQ (counter.blockingCalls(), 1);

    if (std::FILE* file = platform::openFile ("/proc/self/exe", "rb"))
        std::fclose (file);
    EXPECT_EQ (counter.fileOpens(), 1);
}

TEST_F (RealtimeAllocation, RenderingAllocatesNothing)
{
    // Notes, releases, steals (more notes than voices), pedals, bends, controllers that
    // recompute the settings and the group scales, a controller reset and all-notes-off, on a
    // 32-channel host with a group on an auxiliary bus; every kernel and both sample formats.
    setPolyphony (8);
    instrument.settings.lfoDestination = LfoDestination::pitch;
    instrument.settings.lfoShape = LfoShape::sine;
    instrument.recompute();

    SampleSpec spec;
    spec.samples = sine (441.0, 44100, 8000, 0.5f, 2);
    spec.channels = 2;
    spec.loop = { 100, 7999 };
    Zone& zone = addSampleZone (defaultGroup(), spec, 60);
    setEnvelope (zone, 2.0f, 20.0f, -6.0f, 30.0f);
    instrument.settings.sampleStorage16 = 0;
    addSampleZone (*instrument.addGroup ("Float"), spec, 64);
    instrument.activateGroup (instrument.groupAt (1));
    instrument.groupAt (1)->settings.outputBus = 2;

    std::vector<std::vector<float>> buffers (32, std::vector<float> (512));
    std::vector<float*> channels;
    for (auto& buffer : buffers)
        channels.push_back (buffer.data());

    const auto playBlock = [&] (int block) {
        for (int i = 0; i < 12; ++i)
            noteOn (40 + (block * 7 + i * 5) % 48, 20 + i * 9, i % 2, i * 40);
        noteOff (40 + (block * 7) % 48, 0, 300);
        controller (64, block % 2 ? 127 : 0, 0, 100);
        controller (1, (block * 13) % 128, 0, 150);
        controller (7, 100 + block % 20, 0, 200);
        controller (72, 64 + block % 20, 0, 220);
        controller (11, 90, 0, 250);
        controller (6, 1 + block % 12, 0, 260);
        instrument.enqueueEvent (0xE0, 0, 0, (block * 17) % 128, 270);
        instrument.enqueueEvent (0xA0, 0, 60, 90, 280);
        if (block % 5 == 4)
            controller (block % 10 == 4 ? 123 : 121, 0, 0, 400);

        instrument.settings.interpolation = block % 3;
        instrument.renderBlock (channels.data(), 32, 512);
    };

    // Warm-up: the event storage reaches its size, every path runs once.
    for (int block = 0; block < 10; ++block)
        playBlock (block);

    AllocationCounter counter;
    for (int block = 10; block < 60; ++block)
        playBlock (block);
    EXPECT_EQ (counter.count(), 0);
}

TEST (RealtimeProcessing, ARestoreAndTheProgramCallsOpenNoFileOnTheHostsThread)
{
    // VST2 hosts ask for programs on their audio thread, and a restore holds the lock those calls
    // take: neither may wait for a disk. The load job reads the instrument.
    CDUN::settingsFile().deleteFile();
    TemporaryFolder folder;
    WavWriter::writeSine (folder.file ("tone.wav"), 3000, 0.5f);
    for (const char* name : { "a.kwt", "b.kwt" })
    {
        InstrumentWriter writer;
        writer.addZone (writer.addGroup ("Main"), "tone.wav", InstrumentWriter::zoneSettings (3000));
        ASSERT_TRUE (writer.writeTo (folder.file (name)));
    }

    auto processor = std::make_unique<CDUN> (CDUN::Identity { "PELKA-TRZQ-V.01", "Feldrin Composer-VST" });
    processor->setUserInteraction (std::make_shared<ScriptedInteraction>());
    processor->scanInstrumentFolder (juce::String (folder.path().string()));
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! processor->loading.load() && processor->waitForLoadJobs (0); }));

    juce::MemoryBlock state;
    const juce::String other (folder.file ("b.kwt"));
    state.append (other.toRawUTF8(), other.getNumBytesAsUTF8() + 1);
    const InstrumentSettings settings = InstrumentWriter::defaultInstrumentSettings();
    state.append (&settings, sizeof (settings));

    long opened = 0;
    {
        AllocationCounter counter;
        processor->setStateInformation (state.getData(), (int) state.getSize());
        processor->getNumPrograms();
        processor->getCurrentProgram();
        processor->getProgramName (1);
        opened = counter.fileOpens();
    }
    EXPECT_EQ (opened, 0);

    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! processor->loading.load() && processor->waitForLoadJobs (0); }));
    EXPECT_EQ (processor->instrumentList().currentPath, other);
}

TEST (RealtimeProcessing, AHostBlockWithAutomationAllocatesNothingAndWaitsForNoLock)
{
    CDUN::settingsFile().deleteFile();
    TemporaryFolder folder;
    WavWriter::writeSine (folder.file ("tone.wav"), 30000, 0.5f);

    struct Row { const char* description; bool streamed; };
    for (const Row row : { Row { "in memory", false }, Row { "streamed", true } })
    {
        InstrumentWriter writer;
        writer.settings.diskStreaming = row.streamed ? 1 : 0;
        writer.settings.streamBufferFrames = 4096;
        writer.settings.polyphony = 12;
        for (int g = 0; g < 3; ++g)
        {
            auto& group = writer.addGroup ("Group " + std::to_string (g));
            group.settings.active = 1;
            group.settings.outputBus = g;
            group.settings.zoneSelection = g == 2 ? ZoneSelection::totalRandom : ZoneSelection::stack;
            auto settings = InstrumentWriter::zoneSettings (30000);
            settings.playMode = PlayMode::loop;
            settings.loopStart = 1000;
            settings.loopEnd = 29000;
            writer.addZone (group, "tone.wav", settings);
            writer.addZone (group, "tone.wav", settings);
        }
        const std::string path = folder.file (std::string ("realtime-") + (row.streamed ? "streamed" : "memory") + ".kwt");
        ASSERT_TRUE (writer.writeTo (path));

        CDUN processor (CDUN::Identity { "PELKA-TRZQ-V.01", "Feldrin Composer-VST" });
        processor.setUserInteraction (std::make_shared<ScriptedInteraction>());
        processor.loadInstrument (-1, juce::String (path), {}, false);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return ! processor.loading.load() && processor.waitForLoadJobs (0); }));
        ASSERT_EQ (processor.instrument.groupCount(), 3) << row.description;

        processor.enableAllBuses();
        processor.setRateAndBufferSizeDetails (48000.0, 256);
        processor.prepareToPlay (48000.0, 256);

        // Notes past the polyphony (steals), pedals, every controller the engine acts on, bend,
        // pressure and program changes, with host automation of instrument, effect and group
        // parameters arriving on the audio thread between blocks.
        std::vector<juce::MidiBuffer> blocks (60);
        for (int block = 0; block < (int) blocks.size(); ++block)
        {
            auto& midi = blocks[(size_t) block];
            for (int i = 0; i < 8; ++i)
                midi.addEvent (juce::MidiMessage::noteOn (1 + i % 2, 36 + (block * 7 + i * 5) % 60, (juce::uint8) (20 + i * 13)), i * 30);
            midi.addEvent (juce::MidiMessage::noteOff (1, 36 + (block * 7) % 60), 250);
            static constexpr int controllers[] = { 1, 6, 7, 8, 10, 11, 64, 72, 73, 74, 75, 76, 91 };
            for (int c = 0; c < (int) std::size (controllers); ++c)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, controllers[c], (block * 17 + c * 29) % 128), 10 + c * 15);
            midi.addEvent (juce::MidiMessage::pitchWheel (1, (block * 997) % 16384), 200);
            midi.addEvent (juce::MidiMessage::aftertouchChange (1, 60, block % 128), 210);
            midi.addEvent (juce::MidiMessage::programChange (1, block % 4), 220);
            if (block % 7 == 6)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, block % 14 == 6 ? 121 : 123, 0), 240);
        }

        const auto parameters = processor.getParameters();
        juce::AudioBuffer<float> buffer (32, 256);
        const auto playBlock = [&] (int block) {
            for (int k = 0; k < 6; ++k)
                parameters[(block * 31 + k * 17) % parameters.size()]->setValue ((float) ((block * 7 + k * 3) % 11) / 10.0f);
            processor.processBlock (buffer, blocks[(size_t) block]);
        };

        for (int block = 0; block < 10; ++block)
            playBlock (block);

        const juce::ScopedLock audioHeld (processor.getCallbackLock());
        AllocationCounter counter;
        for (int block = 10; block < (int) blocks.size(); ++block)
            playBlock (block);

        EXPECT_EQ (counter.count(), 0) << row.description;
        EXPECT_EQ (counter.blockingCalls(), 0) << row.description;
    }
}

TEST (RealtimeProcessing, HostMidiShownOnAnOpenEditorAllocatesNothingAndWaitsForNoLock)
{
    CDUN::settingsFile().deleteFile();
    TemporaryFolder folder;
    WavWriter::writeSine (folder.file ("tone.wav"), 20000, 0.5f);

    InstrumentWriter writer;
    writer.settings.diskStreaming = 0;
    writer.settings.polyphony = 12;
    writer.layoutXml = "<player width=\"400\" height=\"200\">"
                       "<keyboard x=\"0\" y=\"100\" width=\"400\" height=\"60\" 4=\"36,95\"/>"
                       "<button x=\"0\" y=\"0\" 2=\"10\" 10=\"60\"/>"
                       "<knob x=\"60\" y=\"0\" 2=\"201\"/><knob x=\"120\" y=\"0\" 2=\"9\"/></player>";
    auto& group = writer.addGroup ("Tone");
    group.settings.active = 1;
    auto settings = InstrumentWriter::zoneSettings (20000);
    settings.playMode = PlayMode::loop;
    settings.loopStart = 1000;
    settings.loopEnd = 19000;
    writer.addZone (group, "tone.wav", settings);
    const std::string path = folder.file ("editor.kwt");
    ASSERT_TRUE (writer.writeTo (path));

    CDUN processor (CDUN::Identity { "PELKA-TRZQ-V.01", "Feldrin Composer-VST" });
    processor.setUserInteraction (std::make_shared<ScriptedInteraction>());
    processor.loadInstrument (-1, juce::String (path), {}, false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! processor.loading.load() && processor.waitForLoadJobs (0); }));
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    processor.prepareToPlay (48000.0, 256);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    auto* playerEditor = dynamic_cast<CDUNGUI*> (editor.get());
    ASSERT_NE (playerEditor, nullptr);
    editor->setVisible (true);

    // Notes on and off, the mod wheel and a few other controllers, and the pitch wheel, every block.
    std::vector<juce::MidiBuffer> blocks (40);
    for (int block = 0; block < (int) blocks.size(); ++block)
    {
        auto& midi = blocks[(size_t) block];
        for (int i = 0; i < 6; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + (block * 5 + i * 7) % 48, (juce::uint8) (30 + i * 15)), i * 20);
        midi.addEvent (juce::MidiMessage::noteOff (1, 40 + (block * 5) % 48), 150);
        for (int c = 0; c < 4; ++c)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1 + c * 3, (block * 11 + c) % 128), 160 + c);
        midi.addEvent (juce::MidiMessage::pitchWheel (1, (block * 613) % 16384), 200);
    }

    juce::AudioBuffer<float> buffer (2, 256);
    for (int block = 0; block < 5; ++block)
        processor.processBlock (buffer, blocks[(size_t) block]);

    {
        const juce::ScopedLock audioHeld (processor.getCallbackLock());
        AllocationCounter counter;
        for (int block = 5; block < (int) blocks.size(); ++block)
            processor.processBlock (buffer, blocks[(size_t) block]);

        EXPECT_EQ (counter.count(), 0);
        EXPECT_EQ (counter.blockingCalls(), 0);
    }

    // The editor shows what the blocks carried once the message thread comes round.
    auto& knobs = playerEditor->playerPanel().knobControls();
    const double lastModWheel = (double) ((39 * 11) % 128) / 127.0;
    EXPECT_TRUE (pumpMessagesUntil ([&] { return knobs[0]->getValue() == lastModWheel; }));
    EXPECT_NEAR (knobs[1]->getValue(), (double) ((39 * 613) % 16384) / 16383.0, 1.0e-3);
    EXPECT_EQ (processor.droppedPanelEvents(), 0);
    editor.reset();
}

#endif
