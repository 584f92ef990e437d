#include "PlayerState.h"

#include <cstring>

juce::MemoryBlock PlayerState::naming (const juce::File& instrumentFile)
{
    const auto path = instrumentFile.getFullPathName().toStdString();
    return juce::MemoryBlock (path.c_str(), path.size() + 1);
}

juce::String PlayerState::instrumentPathOf (const juce::MemoryBlock& state)
{
    const auto* bytes = static_cast<const char*> (state.getData());
    const auto* nul = state.getSize() > 0 ? static_cast<const char*> (std::memchr (bytes, 0, state.getSize())) : nullptr;
    return nul != nullptr ? juce::String::fromUTF8 (bytes, (int) (nul - bytes)) : juce::String();
}

PlayerState::Progress PlayerState::progressOf (const juce::MemoryBlock& state, const juce::File& instrumentFile)
{
    const juce::String path = instrumentPathOf (state);
    if (path != instrumentFile.getFullPathName())
        return Progress::notLoaded;

    // While a load runs the player saves the request itself, which carried nothing after the
    // path; once it has finished the block carries the instrument's records.
    const size_t pathBytes = (size_t) path.getNumBytesAsUTF8() + 1;
    return state.getSize() >= pathBytes + recordBytes ? Progress::loaded : Progress::loading;
}
