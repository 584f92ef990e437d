#include "ApplyJob.h"

#include "CDUN.h"

ApplyJob::ApplyJob (CDUN& owner, juce::MemoryBlock stateBlock, std::uint64_t requestNumber)
    : juce::ThreadPoolJob ("apply state"),
      processor (owner),
      state (std::move (stateBlock)),
      request (requestNumber)
{
}

juce::ThreadPoolJob::JobStatus ApplyJob::runJob()
{
    processor.runApply (state, request);
    return jobHasFinished;
}
