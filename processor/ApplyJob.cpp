#include "ApplyJob.h"

#include "CDUN.h"

ApplyJob::ApplyJob (CDUN& owner, juce::MemoryBlock stateBlock)
    : juce::ThreadPoolJob ("apply state"),
      processor (owner),
      state (std::move (stateBlock))
{
}

juce::ThreadPoolJob::JobStatus ApplyJob::runJob()
{
    processor.applyState (state);
    return jobHasFinished;
}
