#pragma once

#include "GroupSettings.h"
#include "Zone.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

/** A list of zones plus the rules that decide when they sound.

    Lifecycle: created by MInstrument::addGroup, owned by the instrument, destroyed by
    MInstrument::clear. Zones are added while audio is suspended (loading) or before rendering;
    the audio thread reads the settings, the lookup grid and the pick cursors. Not copyable. */
class Group
{
public:
    static constexpr int numNotes = 128;
    static constexpr int numVelocities = 128;

    explicit Group (std::string groupName);
    ~Group();
    Group (const Group&) = delete;
    Group& operator= (const Group&) = delete;

    /** Message or loader thread. Takes the zone, derives its playback values, makes it the only
        selected zone and rebuilds the grid. False for a null zone. */
    bool addZone (std::unique_ptr<Zone> zone);

    /** Loader thread. As addZone for each zone in order (null ones are skipped), with a single
        grid rebuild at the end. */
    void addZones (std::vector<std::unique_ptr<Zone>> newZones);

    /** Message or loader thread: stops the instrument's playing voices and destroys every zone. */
    void removeAllZones();

    int zoneCount() const { return (int) zones.size(); }
    Zone* zoneAt (int index) const;

    /** Recomputes the playback values of every zone (after a scale, gain, pan or rate change). */
    void updateZonePlaybackValues();

    /** The zones answering a note at a velocity, in the order they were added. Audio thread;
        note and velocity must lie in 0 .. 127. */
    std::span<Zone* const> zonesAt (int note, int velocity) const;

    /** Rebuilds the note and velocity lookup from the zones' ranges. */
    void rebuildGrid();

    GroupSettings settings {};
    std::string name;
    std::vector<Zone*> selectedZones;

    // Written and read by the audio thread only (zone picking).
    int lastPick = 0;
    int stackCursor = 0;

private:
    std::vector<std::unique_ptr<Zone>> zones;

    // The grid is stored compactly: cell c = note * 128 + velocity lists
    // cellZones[cellStart[c] .. cellStart[c + 1]).
    std::vector<std::uint32_t> cellStart;
    std::vector<Zone*> cellZones;
};
