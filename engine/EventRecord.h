#pragma once

#include <cstddef>
#include <cstdint>

/** One queued event: a MIDI message (the message kind in the high nibble of status, the channel
    0 to 15 in the low nibble), or, when command is not 0, a group change of the panel's
    (GroupCommand, group index in data1 and data2, low byte first); and the sample offset within
    the block at which it is due. */
struct EventRecord
{
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    std::uint8_t command;
    std::int32_t offset;
};

/** What a panel asks of the active groups, carried to the audio thread in an EventRecord. */
enum class GroupCommand : std::uint8_t
{
    none = 0,      // a MIDI message
    select = 1,    // the group alone becomes active
    activate = 2,
    deactivate = 3
};

static_assert (sizeof (EventRecord) == 8);
static_assert (offsetof (EventRecord, command) == 3);
static_assert (offsetof (EventRecord, offset) == 4);
