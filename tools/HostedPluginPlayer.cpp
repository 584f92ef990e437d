/*
 * Loads a plug-in binary through JUCE's hosting classes and carries the player's state block in
 * and out of it. open hands over an object only once its instance exists, so the other methods use
 * instance without a null check. restoreState sends a block with setPlayerState, then polls with
 * playerState until PlayerState reports an outcome. The vst3 flag, set once in open, picks the
 * wrapping in both directions, and loadAbandoned carries an unfinished load over to the
 * destructor.
 */
#include "HostedPluginPlayer.h"
#include "PluginBinary.h"

#include "MessageLoop.h"
#include "PlayerState.h"

#include <cstring>

namespace
{
    // The VST3 wrapper appends its own data after the processor's state: eight zero bytes, a value
    // tree, its size as an int64 and this marker.
    constexpr const char* vst3PrivateDataMarker = "JUCEPrivateData";

    // Measures the trailer from the end backwards; a block without the marker, or whose stored
    // size cannot fit, comes back whole. With 100 bytes of state and a 40-byte tree the block
    // holds 100 + 8 + 40 + 8 + 15 = 171 bytes, and 171 - 15 - 16 - 40 gives back 100.
    juce::MemoryBlock withoutVst3PrivateData (const juce::MemoryBlock& componentState)
    {
        const size_t markerBytes = std::strlen (vst3PrivateDataMarker);
        const size_t size = componentState.getSize();
        const auto* bytes = static_cast<const char*> (componentState.getData());

        // The 16 covers the eight zero bytes and the eight-byte size. Testing the length first
        // keeps the comparison and the size read inside the block, and the subtractions below from
        // wrapping past zero.
        if (size < markerBytes + 16 || std::memcmp (bytes + size - markerBytes, vst3PrivateDataMarker, markerBytes) != 0)
            return componentState;

        // Read as unsigned, so a negative size turns into a huge one and fails the next test.
        const auto privateBytes = (std::uint64_t) juce::ByteOrder::littleEndianInt64 (bytes + size - markerBytes - 8);
        if (privateBytes > size - markerBytes - 16)
            return componentState;

        return juce::MemoryBlock (bytes, size - markerBytes - 16 - (size_t) privateBytes);
    }
} // namespace

HostedPluginPlayer::~HostedPluginPlayer()
{
    // A load stuck in a read that never returns cannot be stopped, and the plug-in's destructor
    // would wait for it forever. The program ends after a failed load, so the plug-in is left to
    // the stuck thread instead.
    if (loadAbandoned)
    {
        (void) instance.release();
        return;
    }

    // The instance is null when open fails part way and its half-built player is destroyed on
    // return.
    if (instance != nullptr)
        instance->releaseResources();
    instance.reset();
}

juce::Result HostedPluginPlayer::open (const juce::File& binary, double sampleRate, int maximumBlockSize,
                                       std::unique_ptr<HostedPluginPlayer>& result)
{
    const juce::String name = binary.getFullPathName();
    if (! binary.exists())
        return juce::Result::fail (name + ": no such plug-in");

    std::unique_ptr<HostedPluginPlayer> player (new HostedPluginPlayer());
    player->binaryFile = binary;
    // The order of these two calls fixes the indices used below: 0 is VST3 and 1 is VST2. The
    // manager takes ownership of both formats.
    player->formats.addFormat (new juce::VST3PluginFormat());
    player->formats.addFormat (new juce::VSTPluginFormat());

    // A ".vst3" bundle is a VST3 plug-in; anything else is tried as a VST2 module.
    player->vst3 = binary.hasFileExtension ("vst3");
    auto* format = player->formats.getFormat (player->vst3 ? 0 : 1);

    // Owns the descriptions, so chosen points into it and is valid only inside this function.
    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, player->vst3 ? vst3FileToOpen (binary) : name);

    // Stays null when the binary yields no description at all, or only effects; both end in the
    // same failure message.
    const juce::PluginDescription* chosen = nullptr;
    for (const auto* description : found)
        if (description->isInstrument && chosen == nullptr)
            chosen = description;

    if (chosen == nullptr)
        return juce::Result::fail (name + ": not a " + format->getName() + " instrument plug-in, or it failed to load");

    juce::String error;
    player->instance = player->formats.createPluginInstance (*chosen, sampleRate, maximumBlockSize, error);
    if (player->instance == nullptr)
        return juce::Result::fail (name + ": the plug-in could not be created"
                                   + (error.isNotEmpty() ? " (" + error + ")" : juce::String()));

    // The only write to result, so after a failure the caller's pointer is unchanged.
    result = std::move (player);
    return juce::Result::ok();
}

juce::String HostedPluginPlayer::description() const
{
    return (vst3 ? "VST3 plug-in " : "VST2 plug-in ") + binaryFile.getFullPathName();
}

juce::Result HostedPluginPlayer::prepare (double sampleRate, int maximumBlockSize, juce::AudioPlayHead* playHead)
{
    // Buses, offline mode, rate and block size are all set before prepareToPlay, so that the
    // plug-in allocates for the layout and mode it will render with.
    instance->enableAllBuses();
    instance->setPlayHead (playHead);
    instance->setNonRealtime (true);
    instance->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    instance->prepareToPlay (sampleRate, maximumBlockSize);

    // Counts the channels of all output buses together, so two mono outputs pass as well.
    if (instance->getTotalNumOutputChannels() < 2)
        return juce::Result::fail (binaryFile.getFullPathName() + ": the plug-in offers no stereo output");

    return juce::Result::ok();
}

void HostedPluginPlayer::setPlayerState (const juce::MemoryBlock& state)
{
    if (vst3)
    {
        // What the framework's VST3 host keeps for a plug-in: the component state, base-64 coded.
        juce::XmlElement xml ("VST3PluginState");
        // MemoryBlock has its own base-64 form with the size in front, so playerState must decode
        // it with fromBase64Encoding and not with a standard decoder.
        xml.createNewChildElement ("IComponent")->addTextElement (state.toBase64Encoding());

        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary (xml, wrapped);
        instance->setStateInformation (wrapped.getData(), (int) wrapped.getSize());
    }
    else
    {
        // The final false asks for the whole bank rather than the current program; playerState
        // must read with the same choice.
        juce::VSTPluginFormat::setChunkData (instance.get(), state.getData(), (int) state.getSize(), false);
    }
}

juce::MemoryBlock HostedPluginPlayer::playerState()
{
    juce::MemoryBlock state;

    if (vst3)
    {
        juce::MemoryBlock wrapped;
        instance->getStateInformation (wrapped);

        if (auto xml = juce::AudioProcessor::getXmlFromBinary (wrapped.getData(), (int) wrapped.getSize()))
            if (auto* component = xml->getChildByName ("IComponent"))
                if (state.fromBase64Encoding (component->getAllSubText()))
                    return withoutVst3PrivateData (state);

        // Reached when the plug-in's data is not XML, has no component element or does not decode;
        // the caller then sees an empty block.
        return {};
    }

    juce::VSTPluginFormat::getChunkData (instance.get(), state, false);
    return state;
}

juce::Result HostedPluginPlayer::restoreState (const juce::MemoryBlock& state, int timeoutMs)
{
    const juce::File instrumentFile (PlayerState::instrumentPathOf (state));
    // Each poll compares against this block, so it must be the very one that is sent.
    const juce::MemoryBlock request = PlayerState::distinguishable (state);
    setPlayerState (request);

    constexpr int pollIntervalMs = 10;
    auto progress = PlayerState::Progress::loading;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    // With no time allowed, or a stop already requested, the body never runs and the load counts
    // as abandoned.
    while (progress == PlayerState::Progress::loading && juce::Time::getMillisecondCounterHiRes() < deadline
           && ! messageLoopStopRequested.load())
    {
        // The predicate is never true, so this call just serves messages for about one interval
        // between two looks at the state.
        runMessageLoopUntil ([] { return false; }, pollIntervalMs);
        progress = PlayerState::progressOf (playerState(), request);
    }

    // Decides on the last poll rather than the clock, so a load seen to finish in that poll counts
    // even if the deadline passed meanwhile.
    switch (progress)
    {
        case PlayerState::Progress::loaded:
            return juce::Result::ok();
        case PlayerState::Progress::loading:
            loadAbandoned = true;
            if (messageLoopStopRequested.load())
                return juce::Result::fail (instrumentFile.getFullPathName() + ": interrupted while loading");
            // Whole seconds by integer division: 2500 ms is reported as 2 s.
            return juce::Result::fail (instrumentFile.getFullPathName() + ": the plug-in did not finish loading it within "
                                       + juce::String (timeoutMs / 1000) + " s");
        case PlayerState::Progress::notLoaded:
            break;
    }

    return juce::Result::fail (instrumentFile.getFullPathName() + ": the plug-in could not load this instrument");
}
