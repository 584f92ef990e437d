/*
 * Owns a group's zones and keeps a grid that finds the zones for a note and velocity without
 * searching. cellZones lists the zones cell after cell, and cellStart holds where each cell's part
 * begins. Adding zones rebuilds the grid and removing them empties it, so a key or velocity range
 * changed later reaches zonesAt only after another rebuildGrid.
 */
#include "Group.h"

#include "MInstrument.h"

#include <algorithm>

// cellStart has one entry more than there are cells, all zero, so zonesAt gives an empty span
// before the first zone is added.
Group::Group (std::string groupName)
    : name (std::move (groupName)),
      cellStart ((size_t) numNotes * numVelocities + 1, 0)
{
    settings.triggerMode = 0;
    settings.triggerController = 1;
    settings.zoneSelection = 0;
    settings.attackScale = 1.0f;
    settings.decayScale = 1.0f;
    settings.sustainScale = 1.0f;
    settings.releaseScale = 1.0f;
    settings.lowKey = 0;
    settings.highKey = 127;
    settings.lowVelocity = 0;
    settings.highVelocity = 127;
}

Group::~Group()
{
    removeAllZones();
}

bool Group::addZone (std::unique_ptr<Zone> zone)
{
    if (zone == nullptr)
        return false;

    Zone* added = zone.get();
    added->group = this;
    zones.push_back (std::move (zone));
    added->updatePlaybackValues();
    selectedZones.assign (1, added);
    rebuildGrid();
    return true;
}

// Rebuilds the grid once at the end instead of once per zone. Null entries are skipped, and the
// last zone added ends up as the only selected one.
void Group::addZones (std::vector<std::unique_ptr<Zone>> newZones)
{
    for (auto& zone : newZones)
    {
        if (zone == nullptr)
            continue;

        Zone* added = zone.get();
        added->group = this;
        zones.push_back (std::move (zone));
        added->updatePlaybackValues();
        selectedZones.assign (1, added);
    }

    rebuildGrid();
}

void Group::removeAllZones()
{
    selectedZones.clear();

    // Empty the grid first, so that nothing can pick a zone that is being destroyed.
    std::fill (cellStart.begin(), cellStart.end(), 0u);
    cellZones.clear();

    for (auto& zone : zones)
        zone.reset();

    zones.clear();
}

Zone* Group::zoneAt (int index) const
{
    return index >= 0 && index < (int) zones.size() ? zones[(size_t) index].get() : nullptr;
}

void Group::updateZonePlaybackValues()
{
    for (auto& zone : zones)
        zone->updatePlaybackValues();
}

// Does no range check: note and velocity must lie inside the grid. The span points into cellZones
// and is invalid after the next rebuild.
std::span<Zone* const> Group::zonesAt (int note, int velocity) const
{
    const size_t cell = (size_t) note * numVelocities + (size_t) velocity;
    return { cellZones.data() + cellStart[cell], cellStart[cell + 1] - cellStart[cell] };
}

void Group::rebuildGrid()
{
    // Counting pass, then a filling pass in zone order, so each cell keeps the zones' order.
    std::vector<std::uint32_t> counts ((size_t) numNotes * numVelocities, 0);

    // Limits are clamped to the grid, and a range whose low end is above its high end visits no
    // cell.
    const auto forEachCell = [] (const Zone& zone, auto&& visit) {
        const int lowNote = std::max (zone.settings.lowKey, 0);
        const int highNote = std::min (zone.settings.highKey, numNotes - 1);
        const int lowVelocity = std::max (zone.settings.lowVelocity, 0);
        const int highVelocity = std::min (zone.settings.highVelocity, numVelocities - 1);

        for (int note = lowNote; note <= highNote; ++note)
            for (int velocity = lowVelocity; velocity <= highVelocity; ++velocity)
                visit ((size_t) note * numVelocities + (size_t) velocity);
    };

    for (auto& zone : zones)
        forEachCell (*zone, [&] (size_t cell) { ++counts[cell]; });

    // Running totals: counts of 2, 0 and 3 give starts of 0, 2, 2 and 5, the last being the total.
    std::vector<std::uint32_t> starts (counts.size() + 1, 0);
    for (size_t cell = 0; cell < counts.size(); ++cell)
        starts[cell + 1] = starts[cell] + counts[cell];

    std::vector<Zone*> flat (starts.back(), nullptr);
    // A working copy of the starts, advanced as each cell fills, so that starts itself stays
    // intact.
    std::vector<std::uint32_t> fill (starts.begin(), starts.end() - 1);

    for (auto& zone : zones)
        forEachCell (*zone, [&] (size_t cell) { flat[fill[cell]++] = zone.get(); });

    cellStart = std::move (starts);
    cellZones = std::move (flat);
}
