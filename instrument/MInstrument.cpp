/*
 * Builds and tears down the instrument and keeps its list of groups together with the subset that
 * is active. The groups vector owns the groups; current and activeGroups are plain pointers into
 * it, so they are dropped before the groups are destroyed. Adding a group also reserves room in
 * the active list, which lets the audio thread activate groups without allocating. An atomic flag
 * in each group mirrors its membership for threads that must not read the list.
 */
#include "MInstrument.h"

#include "DefaultSettings.h"

#include "engine/PitchGainTables.h"
#include "engine/StreamingWorker.h"
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

MInstrument::MInstrument()
    : clock (&platform::millisecondsNow)
{
    PitchGainTables::build();
    // Each instance has its own random sequence, seeded from the time and its address.
    randomState ^= (std::uint32_t) std::time (nullptr) ^ (std::uint32_t) reinterpret_cast<std::uintptr_t> (this);
    if (randomState == 0)
        randomState = 0x9E3779B9u;

    // Room for a full queue is set aside here, so the audio thread need not allocate when it takes
    // the events.
    workingEvents.reserve (maxQueuedEvents);
    eventScratch.resize (maxQueuedEvents);
    lastVelocity.fill (127);

    settings = DefaultSettings::newInstrument();
    resetDefaults();

    // Needs settings.polyphony, so the defaults are written first. Registration with the worker
    // comes last, when there is a complete object to service.
    rebuildVoices();
    newDefault();
    StreamingWorker::registerClient (this);
}

MInstrument::~MInstrument()
{
    closing = true;
    StreamingWorker::unregisterClient (this);
    clear();
    // Holds plain pointers to objects owned by voices, so it is emptied first.
    streamingVoices.clear();
    voices.clear();
}

void MInstrument::clear()
{
    // The mutex is recursive, so a caller that already holds it, as a load does, can still call
    // this.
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

// Takes ownership: the caller must not close the handle afterwards. A handle held before is closed
// here, so no source may still be reading from it.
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
    DefaultSettings::applySoundDefaults (settings);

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

// Enough for a full list, as a group is entered at most once. The first group reserves 16 places;
// if the capacity is still 16 at the 17th, it grows to at least 34.
void MInstrument::reserveActiveGroups()
{
    if (activeGroups.capacity() < groups.size())
        activeGroups.reserve (std::max<size_t> (groups.size() * 2, 16));
}

Group* MInstrument::groupAt (int index) const
{
    return index >= 0 && index < (int) groups.size() ? groups[(size_t) index].get() : nullptr;
}

// An index out of range leaves no current group, and currentGroupIndex() then returns -1.
void MInstrument::setCurrentGroup (int index)
{
    current = groupAt (index);
}

int MInstrument::currentGroupIndex() const
{
    return groupIndexOf (current);
}

int MInstrument::groupIndexOf (const Group* group) const
{
    for (size_t i = 0; i < groups.size(); ++i)
        if (groups[i].get() == group)
            return (int) i;

    return -1;
}

void MInstrument::activateGroup (Group* group)
{
    if (group == nullptr || std::find (activeGroups.begin(), activeGroups.end(), group) != activeGroups.end())
        return;

    activeGroups.push_back (group);
    std::atomic_ref<std::int32_t> (group->settings.active).store (1, std::memory_order_relaxed);

    if (delegate != nullptr)
        delegate->activeGroupsChanged();
}

void MInstrument::deactivateGroup (Group* group)
{
    const auto found = std::find (activeGroups.begin(), activeGroups.end(), group);
    if (found == activeGroups.end())
        return;

    activeGroups.erase (found);
    std::atomic_ref<std::int32_t> (group->settings.active).store (0, std::memory_order_relaxed);

    if (delegate != nullptr)
        delegate->activeGroupsChanged();
}

void MInstrument::deactivateAll()
{
    // Clears the flags while the pointers are still at hand; after the list is emptied they could
    // not be reached through it.
    for (auto* group : activeGroups)
        std::atomic_ref<std::int32_t> (group->settings.active).store (0, std::memory_order_relaxed);

    activeGroups.clear();
}

bool MInstrument::isGroupActive (const Group* group) const
{
    // std::atomic_ref is given a non-const integer here, hence the cast; the load changes nothing.
    return group != nullptr
           && std::atomic_ref<std::int32_t> (const_cast<std::int32_t&> (group->settings.active)).load (std::memory_order_relaxed) != 0;
}

Group* MInstrument::activeGroupAt (int index) const
{
    return index >= 0 && index < (int) activeGroups.size() ? activeGroups[(size_t) index] : nullptr;
}
