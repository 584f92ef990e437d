/*
 * Runs the player's processor directly in this process and waits for its loads by serving the
 * message loop. The constructor installs the folder answers before a state can be restored, so a
 * load that asks for samples gets its reply without a window. restoreState waits first and only
 * then judges the outcome under the processor's lock; if the wait ends early, loadAbandoned tells
 * the destructor to let go of the processor.
 */
#include "InProcessPlayer.h"

#include "MessageLoop.h"
#include "PlayerState.h"
#include "processor/CDUN.h"
#include "processor/UserInteraction.h"

/** Answers every folder question with the samples folder, or declines; shows nothing. */
class InProcessPlayer::FolderAnswers : public UserInteraction
{
public:
    explicit FolderAnswers (juce::File folder) : samplesFolder (std::move (folder)) {}

    void chooseFolder (const juce::String&, const juce::File&, std::function<void (const juce::String&)> onChosen) override
    {
        // Answers before chooseFolder returns. A default File stands for no samples folder and
        // becomes an empty string, which declines the question.
        onChosen (samplesFolder == juce::File() ? juce::String() : samplesFolder.getFullPathName());
    }

    void showMessage (const juce::String&, const juce::String&) override {}
    void showInformation (const juce::String&, const juce::String&, juce::Colour, juce::Colour) override {}

private:
    const juce::File samplesFolder;
};

InProcessPlayer::InProcessPlayer (const Identity& identity, const juce::File& samplesFolder)
    : answers (std::make_shared<FolderAnswers> (samplesFolder))
{
    cdun = std::make_unique<CDUN> (CDUN::Identity { identity.pluginName, identity.vendorName });
    cdun->setUserInteraction (answers);
}

InProcessPlayer::~InProcessPlayer()
{
    // A load stuck in a read that never returns cannot be stopped, and the processor's destructor
    // would wait for it forever. The program ends after a failed load, so the processor is left
    // to the stuck thread instead.
    if (loadAbandoned)
        (void) cdun.release();
}

juce::AudioProcessor& InProcessPlayer::processor()
{
    return *cdun;
}

juce::Result InProcessPlayer::prepare (double sampleRate, int maximumBlockSize, juce::AudioPlayHead* playHead)
{
    // The buses, offline mode, rate and block size come before prepareToPlay, which prepares for
    // what is set by then.
    cdun->enableAllBuses();
    cdun->setPlayHead (playHead);
    cdun->setNonRealtime (true);
    cdun->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    cdun->prepareToPlay (sampleRate, maximumBlockSize);
    return juce::Result::ok();
}

juce::Result InProcessPlayer::restoreState (const juce::MemoryBlock& state, int timeoutMs)
{
    const juce::File instrumentFile (PlayerState::instrumentPathOf (state));
    cdun->setStateInformation (state.getData(), (int) state.getSize());

    // Both conditions must hold: the loading flag is clear and the load jobs report that they are
    // done.
    const bool finished = runMessageLoopUntil ([this] { return ! cdun->loading && cdun->waitForLoadJobs (0); }, timeoutMs);
    // Assigned on each call, so a later restore that finishes clears the mark of an earlier one
    // that did not.
    loadAbandoned = ! finished;
    if (! finished && messageLoopStopRequested.load())
        return juce::Result::fail (instrumentFile.getFullPathName() + ": interrupted while loading");
    if (! finished)
        return juce::Result::fail (instrumentFile.getFullPathName() + ": loading did not finish within "
                                   + juce::String (timeoutMs / 1000) + " s");

    bool loaded = false;
    {
        // Held across both reads so that they describe the same request. The path is compared too,
        // because the success flag alone would also accept a different instrument.
        const juce::ScopedLock lock (cdun->requestLock);
        loaded = cdun->loadSucceeded && cdun->currentInstrumentPath == instrumentFile.getFullPathName();
    }

    if (! loaded)
        return juce::Result::fail (instrumentFile.getFullPathName() + ": the player could not load this instrument");

    return juce::Result::ok();
}

juce::MemoryBlock InProcessPlayer::saveState()
{
    juce::MemoryBlock state;
    cdun->getStateInformation (state);
    return state;
}
