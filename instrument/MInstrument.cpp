#include "MInstrument.h"

#include "engine/PitchGainTables.h"
#include "engine/StreamingWorker.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace
{
    std::once_flag randomSeeded;
}

MInstrument::MInstrument()
    : clock (&platform::millisecondsNow)
{
    PitchGainTables::build();
    std::call_once (randomSeeded, [] { std::srand ((unsigned) std::time (nullptr)); });

    pendingEvents.reserve (maxQueuedEvents);
    workingEvents.reserve (maxQueuedEvents);
    lastVelocity.fill (127);

    settings.streamBufferFrames = settings.storedStreamBufferFrames = 44100;
    settings.sampleStorage16 = settings.storedSampleStorage16 = 1;
    settings.diskStreaming = settings.storedDiskStreaming = 1;
    settings.polyphony = settings.storedPolyphony = 32;
    resetDefaults();

    rebuildVoices();
    newDefault();
    StreamingWorker::registerClient (this);
}

MInstrument::~MInstrument()
{
    closing = true;
    StreamingWorker::unregisterClient (this);
    clear();
    streamingVoices.clear();
    voices.clear();
}

void MInstrument::clear()
{
    std::scoped_lock replacing (replacementMutex);

    current = nullptr;
    activeGroups.clear();

    for (auto& group : groups)
        group.reset();

    groups.clear();
    backgroundImage.clear();
    backgroundImageSize = 0;
    extraText.clear();

    // No embedded source is left to read from the instrument file.
    instrumentFile.reset();
}

void MInstrument::adoptInstrumentFile (std::FILE* file)
{
    std::scoped_lock replacing (replacementMutex);
    instrumentFile.reset (file);
}

void MInstrument::newDefault()
{
    clear();
    activateGroup (addGroup ("Default Group"));
    current = groups.front().get();
    resetDefaults();
    recompute();
}

void MInstrument::resetDefaults()
{
    settings.interpolation = 2;
    settings.velocityCurve = 0;
    settings.masterVolume = 0.0f;
    settings.masterPan = 0.0f;
    settings.lfoShape = 0;
    settings.lfoDestination = 1;
    settings.lfoDepthSource = 1;
    settings.lfoRate = 3.0f;
    settings.lfoDepth = 0.0f;
    settings.reverbSend = 0.0f;
    settings.velocityFloor = -48;
    settings.velocitySpan = 0;
    settings.outputClip = 1;
    settings.distortionDrive = 1.0f;
    settings.distortionGain = 0.7f;
    settings.distortionMix = 0.5f;
    settings.delayTime = 0.25f;
    settings.delayFeedback = 0.01f;
    settings.delayMix = 0.5f;
    settings.chorusFrequency = 0.5f;
    settings.chorusMod = 0.5f;
    settings.chorusMix = 0.5f;
    settings.reverbSize = 0.6f;
    settings.reverbDamping = 1.0f;
    settings.reverbWidth = 0.7f;
    settings.reverbMix = 0.5f;

    name = "Untitled";
    vendor = "Kellgrove";
    backgroundImageSize = 0;
    backgroundImage.clear();
    layoutXml.clear();
}

Group* MInstrument::addGroup (const std::string& groupName)
{
    groups.push_back (std::make_unique<Group> (groupName));
    reserveActiveGroups();
    current = groups.back().get();
    return current;
}

void MInstrument::reserveActiveGroups()
{
    if (activeGroups.capacity() < groups.size())
        activeGroups.reserve (std::max<size_t> (groups.size() * 2, 16));
}

Group* MInstrument::groupAt (int index) const
{
    return index >= 0 && index < (int) groups.size() ? groups[(size_t) index].get() : nullptr;
}

void MInstrument::setCurrentGroup (int index)
{
    current = groupAt (index);
}

int MInstrument::currentGroupIndex() const
{
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].get() == current)
            return (int) i;

    return -1;
}

void MInstrument::activateGroup (Group* group)
{
    if (group == nullptr || isGroupActive (group))
        return;

    activeGroups.push_back (group);
    group->settings.active = 1;

    if (delegate != nullptr)
        delegate->activeGroupsChanged();
}

void MInstrument::deactivateGroup (Group* group)
{
    const auto found = std::find (activeGroups.begin(), activeGroups.end(), group);
    if (found == activeGroups.end())
        return;

    activeGroups.erase (found);
    group->settings.active = 0;

    if (delegate != nullptr)
        delegate->activeGroupsChanged();
}

void MInstrument::deactivateAll()
{
    for (auto* group : activeGroups)
        group->settings.active = 0;

    activeGroups.clear();
}

bool MInstrument::isGroupActive (const Group* group) const
{
    return std::find (activeGroups.begin(), activeGroups.end(), group) != activeGroups.end();
}

Group* MInstrument::activeGroupAt (int index) const
{
    return index >= 0 && index < (int) activeGroups.size() ? activeGroups[(size_t) index] : nullptr;
}
