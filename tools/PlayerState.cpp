/*
 * Builds and reads state blocks around the first NUL, which ends the instrument path; what follows
 * it is handled as opaque bytes. A request that carries records goes through distinguishable()
 * before it is sent, so that progressOf() can compare later blocks with it.
 */
#include "PlayerState.h"

#include <cstring>

juce::MemoryBlock PlayerState::naming (const juce::File& instrumentFile)
{
    const auto path = instrumentFile.getFullPathName().toStdString();
    // The extra byte is the NUL that c_str() guarantees.
    return juce::MemoryBlock (path.c_str(), path.size() + 1);
}

juce::String PlayerState::instrumentPathOf (const juce::MemoryBlock& state)
{
    const auto* bytes = static_cast<const char*> (state.getData());
    const auto* nul = state.getSize() > 0 ? static_cast<const char*> (std::memchr (bytes, 0, state.getSize())) : nullptr;
    return nul != nullptr ? juce::String::fromUTF8 (bytes, (int) (nul - bytes)) : juce::String();
}

PlayerState::Progress PlayerState::progressOf (const juce::MemoryBlock& state, const juce::MemoryBlock& request)
{
    const juce::String path = instrumentPathOf (state);
    if (path.isEmpty() || path != instrumentPathOf (request))
        return Progress::notLoaded;

    // Once the request has been served the block is the player's own: the instrument's records,
    // which the request (by distinguishable()) never equals.
    const size_t pathBytes = (size_t) path.getNumBytesAsUTF8() + 1;
    // Must precede the size test, which a request carrying records would pass while still loading.
    if (state == request)
        return Progress::loading;
    // A 4-byte path takes 5 bytes with its NUL, so the block counts as loaded from 605 bytes.
    return state.getSize() >= pathBytes + recordBytes ? Progress::loaded : Progress::loading;
}

juce::MemoryBlock PlayerState::distinguishable (const juce::MemoryBlock& request)
{
    const size_t pathBytes = (size_t) instrumentPathOf (request).getNumBytesAsUTF8() + 1;
    juce::MemoryBlock result (request);
    if (request.getSize() > pathBytes)
        result.append ("", 1);
    return result;
}

juce::MemoryBlock PlayerState::withInstrument (const juce::MemoryBlock& state, const juce::File& instrumentFile)
{
    const auto* bytes = static_cast<const char*> (state.getData());
    const auto* nul = state.getSize() > 0 ? static_cast<const char*> (std::memchr (bytes, 0, state.getSize())) : nullptr;

    juce::MemoryBlock result = naming (instrumentFile);
    // Without a NUL there are no records to keep, and the result only names the instrument.
    if (nul != nullptr)
        result.append (nul + 1, state.getSize() - (size_t) (nul + 1 - bytes));
    return result;
}
