#pragma once

#include <cstdint>

/** One queued MIDI event: the message kind in the high nibble of status, the channel (0 to 15)
    in the low nibble, and the sample offset within the block at which it is due. */
struct EventRecord
{
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    std::int32_t offset;
};

static_assert (sizeof (EventRecord) == 8);
