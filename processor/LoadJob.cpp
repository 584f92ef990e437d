/*
 * Keeps its own copy of one load request until a pool thread hands it to the processor.
 */
#include "LoadJob.h"

#include "CDUN.h"

LoadJob::LoadJob (CDUN& owner, juce::String pathToLoad, int indexInList, juce::MemoryBlock stateBlock, std::uint64_t requestNumber)
    : juce::ThreadPoolJob ("load instrument"),
      processor (owner),
      path (std::move (pathToLoad)),
      index (indexInList),
      state (std::move (stateBlock)),
      request (requestNumber)
{
}

juce::ThreadPoolJob::JobStatus LoadJob::runJob()
{
    processor.runLoad (path, index, state, request);
    // Finished whatever the load came to, so the pool does not run it again.
    return jobHasFinished;
}
