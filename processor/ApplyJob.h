#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

class CDUN;

/** Applies a state block to the instrument that is already loaded, on a load-pool thread, provided
    that instrument is still the one the state names. */
class ApplyJob : public juce::ThreadPoolJob
{
public:
    ApplyJob (CDUN& owner, juce::String instrumentPath, juce::MemoryBlock stateBlock, std::uint64_t requestNumber);

    JobStatus runJob() override;

private:
    CDUN& processor;
    juce::String path;
    juce::MemoryBlock state;
    std::uint64_t request;
};
