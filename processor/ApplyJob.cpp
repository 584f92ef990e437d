/*
 * Keeps one request's arguments by value until a pool thread hands them to the processor.
 */
#include "ApplyJob.h"

#include "CDUN.h"

ApplyJob::ApplyJob (CDUN& owner, juce::String instrumentPath, juce::MemoryBlock stateBlock, std::uint64_t requestNumber)
    : juce::ThreadPoolJob ("apply state"),
      processor (owner),
      path (std::move (instrumentPath)),
      state (std::move (stateBlock)),
      request (requestNumber)
{
}

juce::ThreadPoolJob::JobStatus ApplyJob::runJob()
{
    processor.runApply (path, state, request);
    // Reported whatever runApply did, so the pool does not run the job again.
    return jobHasFinished;
}
