/*
 * Passes events from many producers to one consumer through a ring of cells, whose sequence
 * numbers alone tell whether a cell is free or published.
 */
#include "EventQueue.h"

#include <algorithm>
#include <bit>
#include <cstdint>

// At least two cells are needed: with one, a published sequence of position + 1 would look free to
// the next push.
EventQueue::EventQueue (size_t capacity)
    : cells (new Cell[std::bit_ceil (std::max<size_t> (capacity, 2))]),
      mask (std::bit_ceil (std::max<size_t> (capacity, 2)) - 1)
{
    for (size_t i = 0; i <= mask; ++i)
        cells[i].sequence.store (i, std::memory_order_relaxed);
}

bool EventQueue::push (const EventRecord& event)
{
    size_t position = writeIndex.load (std::memory_order_relaxed);

    for (;;)
    {
        Cell& cell = cells[position & mask];
        const size_t sequence = cell.sequence.load (std::memory_order_acquire);
        // The signed difference keeps its meaning when the counters wrap around.
        const auto lap = (std::intptr_t) sequence - (std::intptr_t) position;

        if (lap == 0)
        {
            if (writeIndex.compare_exchange_weak (position, position + 1, std::memory_order_relaxed))
            {
                cell.event = event;
                cell.sequence.store (position + 1, std::memory_order_release);
                return true;
            }
        }
        else if (lap < 0)
        {
            return false; // the cell still holds an event of the previous lap: full
        }
        else
        {
            position = writeIndex.load (std::memory_order_relaxed);
        }
    }
}

bool EventQueue::pop (EventRecord& event)
{
    Cell& cell = cells[readIndex & mask];
    if (cell.sequence.load (std::memory_order_acquire) != readIndex + 1)
        return false;

    event = cell.event;
    // With 4 cells, cell 1 read at index 1 gets sequence 5, the position of the push that uses it
    // next.
    cell.sequence.store (readIndex + mask + 1, std::memory_order_release);
    ++readIndex;
    return true;
}
