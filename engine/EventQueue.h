#pragma once

#include "EventRecord.h"

#include <atomic>
#include <cstddef>
#include <memory>

/** A bounded queue of MIDI events that any number of threads push into without a lock and one
    thread (the audio thread) takes out of. Its storage is allocated once, at construction.

    Each cell carries a sequence number: a producer claims a cell by advancing the write index
    when the cell's sequence says it is free, writes the event, then publishes it by bumping the
    sequence; the consumer reads a cell once its sequence says it is published and hands it back
    for the next lap. */
class EventQueue
{
public:
    /** capacity is rounded up to a power of two. */
    explicit EventQueue (size_t capacity);

    /** Any thread, never blocks. False when the queue is full (the event is not queued). */
    bool push (const EventRecord& event);

    /** The consuming thread only. False when nothing is published. */
    bool pop (EventRecord& event);

private:
    struct Cell
    {
        std::atomic<size_t> sequence { 0 };
        EventRecord event {};
    };

    std::unique_ptr<Cell[]> cells;
    size_t mask;
    // Claimed by producers with a compare-and-swap.
    std::atomic<size_t> writeIndex { 0 };
    // Consumer only.
    size_t readIndex = 0;
};
