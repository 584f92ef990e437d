#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

class CDUN;

/** Applies a state block to the instrument that is already loaded, on a load-pool thread. */
class ApplyJob : public juce::ThreadPoolJob
{
public:
    ApplyJob (CDUN& owner, juce::MemoryBlock stateBlock, std::uint64_t requestNumber);

    JobStatus runJob() override;

private:
    CDUN& processor;
    juce::MemoryBlock state;
    std::uint64_t request;
};
