#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

class CDUN;

/** Loads one instrument file into the processor's instrument on a load-pool thread, with audio
    suspended while the content is replaced, then applies a state block. */
class LoadJob : public juce::ThreadPoolJob
{
public:
    LoadJob (CDUN& owner, juce::String pathToLoad, int indexInList, juce::MemoryBlock stateBlock, std::uint64_t requestNumber);

    JobStatus runJob() override;

private:
    CDUN& processor;
    juce::String path;
    int index;
    juce::MemoryBlock state;
    std::uint64_t request;
};
