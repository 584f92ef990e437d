#pragma once

#include "InstrumentSummary.h"

/** The description of an instrument that `vantor info` prints: as text for people, or as JSON
    for scripts. Enumerated settings appear with the item texts the player's editor shows. */
class InstrumentReport
{
public:
    static juce::String text (const InstrumentSummary& summary);
    static juce::String json (const InstrumentSummary& summary);
};
