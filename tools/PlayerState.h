#pragma once

#include <juce_core/juce_core.h>

/** The player's state block as a host keeps it in a project: the instrument's full path as UTF-8
    and a NUL, then the instrument's settings record, the group count, the current group and the
    group records. A host restores a project by handing such a block back; a block that ends
    after the NUL asks for the instrument with the settings of its own file. */
class PlayerState
{
public:
    /** The block that asks for an instrument file, as a restored project does. */
    static juce::MemoryBlock naming (const juce::File& instrumentFile);

    /** The instrument path at the start of a block; empty when there is none or no NUL. */
    static juce::String instrumentPathOf (const juce::MemoryBlock& state);

    enum class Progress
    {
        loading,   ///< the block names the requested instrument and nothing else: still loading
        loaded,    ///< the block names it and carries the loaded instrument's records
        notLoaded  ///< the block names another instrument or none: the load failed
    };

    /** What a block read back from the player says about the request it was given. While a load
        or an apply runs, the player saves the request itself; a request that carries records
        must therefore differ from anything the player saves of its own (see distinguishable). */
    static Progress progressOf (const juce::MemoryBlock& state, const juce::MemoryBlock& request);

    /** The request with a byte past its records, which the player does not read, so that
        progressOf() tells the request apart from the player's own state of the same content. A
        block that only names the instrument is returned as it is. */
    static juce::MemoryBlock distinguishable (const juce::MemoryBlock& request);

    /** The block with its instrument path replaced, the records kept. */
    static juce::MemoryBlock withInstrument (const juce::MemoryBlock& state, const juce::File& instrumentFile);

    /** The settings record, group count and current-group index that follow the path. */
    static constexpr size_t recordBytes = 592 + 8;
};
