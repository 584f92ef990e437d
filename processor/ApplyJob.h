#pragma once

#include <juce_core/juce_core.h>

class CDUN;

/** Applies a state block to the instrument that is already loaded, on a load-pool thread. */
class ApplyJob : public juce::ThreadPoolJob
{
public:
    ApplyJob (CDUN& owner, juce::MemoryBlock stateBlock);

    JobStatus runJob() override;

private:
    CDUN& processor;
    juce::MemoryBlock state;
};
