// Proves that rendering allocates nothing: the test binary replaces the global allocation
// functions with ones that count, per thread, the allocations made while counting is switched on.

#include "support/VoiceFixture.h"

#include <cstdlib>
#include <new>

// Under the thread sanitizer the counting allocator cannot stand in for the global one: the
// sanitizer's runtime allocates before thread-local storage is ready. The sanitizer builds check
// threads, the ordinary builds check allocation.
#if ! defined(__SANITIZE_THREAD__)

namespace
{
    thread_local bool countingAllocations = false;
    thread_local long allocationCount = 0;

    void* allocate (std::size_t size)
    {
        if (countingAllocations)
            ++allocationCount;

        if (void* memory = std::malloc (size == 0 ? 1 : size))
            return memory;

        throw std::bad_alloc();
    }

    /** Counts the allocations made on this thread while it lives. */
    class AllocationCounter
    {
    public:
        AllocationCounter()
        {
            allocationCount = 0;
            countingAllocations = true;
        }

        ~AllocationCounter() { countingAllocations = false; }

        long count() const { return allocationCount; }
    };
} // namespace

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
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }

using RealtimeAllocation = VoiceFixture;

TEST_F (RealtimeAllocation, TheCounterSeesAllocationsOnThisThread)
{
    AllocationCounter counter;
    auto* value = new int (3);
    delete value;
    EXPECT_EQ (counter.count(), 1);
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

#endif
