#pragma once

#include "InstrumentSettings.h"

/** The settings a new instrument starts with, and the part of them that a reset restores. */
namespace DefaultSettings
{
/** Writes the user-facing sound settings' defaults; storage, polyphony, switches, filter, theme
    and the reserved bytes keep their values. */
void applySoundDefaults (InstrumentSettings& settings);

/** A whole record as a new instrument holds it: zeroed, 44100-frame stream buffers, 16-bit
    storage, disk streaming, 32 voices, then the sound defaults. */
InstrumentSettings newInstrument();
} // namespace DefaultSettings
