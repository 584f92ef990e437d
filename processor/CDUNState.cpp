// The plug-in state saved in the host's project: the instrument's path, its settings record, and
// its groups' records. The block has no magic or version; it is recognised by its layout.

#include "CDUN.h"
#include "CDUNBoolParameter.h"
#include "CDUNGroupParameter.h"
#include "CDUNParameter.h"

#include "instrument/SettingsLimits.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace
{
    constexpr size_t maxPathBytes = 4096;
    constexpr size_t settingsBytes = sizeof (InstrumentSettings);
    constexpr size_t groupHeaderBytes = settingsBytes + 8;

    void appendInt32 (juce::MemoryBlock& block, std::int32_t value)
    {
        const std::uint8_t bytes[4] = { (std::uint8_t) value, (std::uint8_t) (value >> 8),
                                        (std::uint8_t) (value >> 16), (std::uint8_t) (value >> 24) };
        block.append (bytes, sizeof (bytes));
    }

    std::int32_t readInt32 (const std::uint8_t* bytes)
    {
        return (std::int32_t) ((std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8)
                               | ((std::uint32_t) bytes[2] << 16) | ((std::uint32_t) bytes[3] << 24));
    }

    /** The settings record at the start of a state block, held to the limits; nothing when the
        block is too short for it. */
    std::optional<InstrumentSettings> readSettingsRecord (const juce::MemoryBlock& block)
    {
        if (block.getSize() < settingsBytes)
            return std::nullopt;

        InstrumentSettings restored;
        std::memcpy (&restored, block.getData(), settingsBytes);
        SettingsLimits::limit (restored);
        return restored;
    }

    /** How many group records the block holds in full; -1 when their header or a record is cut
        short. */
    std::int32_t groupRecordCount (const juce::MemoryBlock& block)
    {
        if (block.getSize() < groupHeaderBytes)
            return -1;

        const std::int32_t count = readInt32 (static_cast<const std::uint8_t*> (block.getData()) + settingsBytes);
        if (count < 0 || (block.getSize() - groupHeaderBytes) / sizeof (GroupSettings) < (size_t) count)
            return -1;

        return count;
    }

    /** Group record g of a block that holds it, held to the limits. */
    GroupSettings readGroupRecord (const juce::MemoryBlock& block, int g)
    {
        GroupSettings restored;
        std::memcpy (&restored, static_cast<const std::uint8_t*> (block.getData()) + groupHeaderBytes + (size_t) g * sizeof (GroupSettings),
                     sizeof (GroupSettings));
        SettingsLimits::limit (restored);
        return restored;
    }

    /** The settings a restore takes back; the storage choices, the reverb send, the theme colour
        and the clipping switch keep the values read from the instrument file. */
    void copyRestoredSettings (InstrumentSettings& to, const InstrumentSettings& from)
    {
        to.interpolation = from.interpolation;
        to.velocityCurve = from.velocityCurve;
        to.voiceMode = from.voiceMode;
        to.glideTime = from.glideTime;
        to.masterVolume = from.masterVolume;
        to.masterPan = from.masterPan;
        to.lfoShape = from.lfoShape;
        to.lfoDestination = from.lfoDestination;
        to.lfoDepthSource = from.lfoDepthSource;
        to.lfoRate = from.lfoRate;
        to.lfoDepth = from.lfoDepth;
        to.velocityFloor = from.velocityFloor;
        to.velocitySpan = from.velocitySpan;
        to.filterType = from.filterType;
        to.filterCutoff = from.filterCutoff;
        to.distortionOn = from.distortionOn;
        to.distortionDrive = from.distortionDrive;
        to.distortionGain = from.distortionGain;
        to.distortionMix = from.distortionMix;
        to.fixedVelocity = from.fixedVelocity;
        to.cabinetOn = from.cabinetOn;
        to.delaySync2 = from.delaySync2;
        to.delayOn = from.delayOn;
        to.delayTime = from.delayTime;
        to.delaySync = from.delaySync;
        to.delayFeedback = from.delayFeedback;
        to.delayMix = from.delayMix;
        to.chorusOn = from.chorusOn;
        to.chorusFrequency = from.chorusFrequency;
        to.chorusMod = from.chorusMod;
        to.chorusMix = from.chorusMix;
        to.reverbOn = from.reverbOn;
        to.reverbSize = from.reverbSize;
        to.reverbDamping = from.reverbDamping;
        to.reverbWidth = from.reverbWidth;
        to.reverbMix = from.reverbMix;
    }

    /** At most 4095 bytes of path, cut at a character boundary, then the NUL. */
    void appendPath (juce::MemoryBlock& destination, const juce::String& fullPath)
    {
        juce::String path;
        if (fullPath.isNotEmpty() && juce::File::isAbsolutePath (fullPath))
            path = juce::File (fullPath).getFullPathName();

        char buffer[maxPathBytes] = {};
        const size_t pathBytes = path.copyToUTF8 (buffer, maxPathBytes) - 1;
        destination.append (buffer, pathBytes + 1);
    }
} // namespace

void CDUN::getStateInformation (juce::MemoryBlock& destination)
{
    const size_t start = destination.getSize();
    writeState (destination);

    // The record holds the instrument's fields: a parameter whose group the instrument lacks,
    // or a value between a switch's two, is not in it. A host that gives back this very state
    // finds every parameter as it was when it asked for the state.
    std::vector<float> values;
    values.reserve (floatParameters.size() + switchParameters.size() + groupParameters.size());
    const auto keep = [&values] (const juce::AudioProcessorParameter* parameter) { values.push_back (parameter->getValue()); };
    std::for_each (floatParameters.begin(), floatParameters.end(), keep);
    std::for_each (switchParameters.begin(), switchParameters.end(), keep);
    std::for_each (groupParameters.begin(), groupParameters.end(), keep);

    const juce::ScopedLock lock (requestLock);
    lastSavedState.replaceAll (static_cast<const char*> (destination.getData()) + start, destination.getSize() - start);
    lastSavedValues = std::move (values);
}

void CDUN::writeState (juce::MemoryBlock& destination)
{
    const auto saveRequest = [&] {
        // An instrument is being loaded or a state applied: save the request itself, so that the
        // project reopens what the user asked for, with the settings that came with it.
        const juce::ScopedLock lock (requestLock);
        appendPath (destination, requestPending ? requestedPath : currentInstrumentPath);
        destination.append (pendingState.getData(), pendingState.getSize());
    };

    // With no request under way, only brief holders take the model (a parameter update after a
    // load, a prepare call): wait them out rather than save the path without its settings.
    for (;;)
    {
        {
            const juce::ScopedLock lock (requestLock);
            if (requestPending)
            {
                saveRequest();
                return;
            }
        }

        const ModelHold model (*this);
        if (model.isHeld())
        {
            writeModel (destination);
            return;
        }

        juce::Thread::yield();
    }
}

void CDUN::writeModel (juce::MemoryBlock& destination)
{
    {
        const juce::ScopedLock lock (requestLock);
        appendPath (destination, currentInstrumentPath);
    }

    // The audio thread writes settings too (controllers, host parameters): copy between blocks.
    const juce::ScopedLock audioHeld (getCallbackLock());
    applyParameterChanges();

    destination.append (&instrument.settings, settingsBytes);
    appendInt32 (destination, instrument.groupCount());
    appendInt32 (destination, instrument.currentGroupIndex());

    for (int g = 0; g < instrument.groupCount(); ++g)
        destination.append (&instrument.groupAt (g)->settings, sizeof (GroupSettings));
}

void CDUN::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto* bytes = static_cast<const char*> (data);
    const auto* nul = static_cast<const char*> (std::memchr (bytes, 0, (size_t) sizeInBytes));
    if (nul == nullptr)
        return; // no instrument path: not a state of ours

    const juce::String path = juce::String::fromUTF8 (bytes, (int) (nul - bytes));
    if (path.isEmpty())
        return;

    const size_t restOffset = (size_t) (nul - bytes) + 1;
    juce::MemoryBlock rest;
    if (restOffset < (size_t) sizeInBytes)
        rest.append (bytes + restOffset, (size_t) sizeInBytes - restOffset);

    // The parameters first: a host change that the audio thread takes after this is the host's
    // newer word, while the job queued next writes the restored values into the instrument. The
    // request lock is held until that job is queued, so that an update of the parameters from an
    // earlier request cannot slip in between and show the instrument's older values.
    const juce::ScopedLock lock (requestLock);
    const bool savedHere = showSavedValues (data, (size_t) sizeInBytes);
    if (! savedHere)
        showRestoredState (rest);
    loadInstrument (-1, path, rest, true);

    // A state saved here while a program change was loading names the instrument without its
    // settings; the values the parameters showed then are what it restores, and the instrument
    // takes them once it has loaded rather than its own.
    keepShownValues = savedHere && ! readSettingsRecord (rest) && requestPending;
}

bool CDUN::showSavedValues (const void* data, size_t size)
{
    const juce::ScopedLock lock (requestLock);
    if (lastSavedState.getSize() != size || std::memcmp (lastSavedState.getData(), data, size) != 0)
        return false;

    const juce::ScopedLock audioHeld (getCallbackLock());
    auto value = lastSavedValues.cbegin();
    for (auto* parameter : floatParameters)
        parameter->showValue (*value++);
    for (auto* parameter : switchParameters)
        parameter->showValue (*value++);
    for (auto* parameter : groupParameters)
        parameter->showValue (*value++);

    return true;
}

void CDUN::showRestoredState (const juce::MemoryBlock& block)
{
    const auto restored = readSettingsRecord (block);
    if (! restored)
        return;

    // Every field the restore does not take back stays marked: NaN in a float, -1 in a switch.
    InstrumentSettings shown;
    std::memset (&shown, 0xFF, sizeof (shown));
    copyRestoredSettings (shown, *restored);

    const std::int32_t groupCount = groupRecordCount (block);

    // The host reads the parameters as soon as the restore returns: they show the restored
    // values now, and the job that applies the state writes the same values into the instrument.
    const juce::ScopedLock audioHeld (getCallbackLock());
    for (auto* parameter : floatParameters)
        parameter->followRestored (&shown, &instrument.settings);
    for (auto* parameter : switchParameters)
        parameter->followRestored (&shown, &instrument.settings);
    for (auto* parameter : groupParameters)
        if (parameter->groupIndex() < groupCount)
            parameter->followRestored (readGroupRecord (block, parameter->groupIndex()));
}

void CDUN::applyState (const juce::MemoryBlock& block)
{
    // The audio thread changes the active groups while it dispatches: it is held off while the
    // list is rebuilt.
    const ModelHold model (*this, ModelHold::Mode::wait);
    suspendProcessing (true);
    applyStateToModel (block);
    suspendProcessing (false);
}

void CDUN::applyStateToModel (const juce::MemoryBlock& block)
{
    // A block too short for the settings record is not applied at all; one too short for its
    // group records applies the settings only.
    const auto restored = readSettingsRecord (block);
    if (! restored)
        return;

    copyRestoredSettings (instrument.settings, *restored);
    instrument.recompute();

    if (groupRecordCount (block) != instrument.groupCount())
        return;

    const std::int32_t currentGroupIndex = readInt32 (static_cast<const std::uint8_t*> (block.getData()) + settingsBytes + 4);
    instrument.deactivateAll();

    for (int g = 0; g < instrument.groupCount(); ++g)
    {
        Group& group = *instrument.groupAt (g);
        group.settings = readGroupRecord (block, g);
        group.updateZonePlaybackValues();

        if (group.settings.active != 0)
        {
            group.settings.active = 0;
            instrument.activateGroup (&group);
        }
    }

    instrument.setCurrentGroup (currentGroupIndex);
}
