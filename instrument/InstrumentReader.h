#pragma once

#include "InstrumentListing.h"

#include <cstdint>
#include <string>

class MInstrument;

/** Reads instrument files (".kwt") into an MInstrument.

    The file holds, in order: the magic "KWT ", the format version (200 or above), the embedded
    flag, the name, the vendor, the InstrumentSettings record, the extra text, the background
    image, the layout text, a list of reserved strings, and the groups with their zones. With the
    embedded flag set, the first zone naming a sample path carries that sample's data; later zones
    with the same path bytes share it, and the file stays open for the embedded sources.

    Broken and hostile files: a file cut short loads what comes before the cut (a read past the
    end leaves its target as it was, strings come out empty, and no group or zone is begun after
    the end, so no missing-sample question is asked for it). A negative count or image size, a
    negative embedded sample size and a string longer than its limit make the file invalid: load()
    then clears the instrument and fails. Nothing is allocated beyond what the file holds, and the
    voice pool and preload sizes taken from the file are kept within fixed limits.

    Threads: load() runs on the loading thread with the instrument's replacement lock held (except
    while it waits for the delegate), so the streaming worker never refills this instrument while
    it is replaced; readHeader() and resolveSamplePath() touch no shared state and may run on any
    thread. */
class InstrumentReader
{
public:
    static constexpr int maxStringBytes = 1023;
    static constexpr int maxLayoutBytes = 52428799;
    static constexpr std::int32_t minimumVersion = 200;
    static constexpr int maxOpenWaveFiles = 1000;
    static constexpr double idleSourceMs = 1000.0;
    static constexpr int maxFailedReplacements = 3;

    // Limits applied to the stored voice-pool and stream-buffer sizes when a load copies them
    // into the active settings; zero and negative values take the defaults. The smallest ring
    // half still lasts a voice through a 2048-frame host block played two octaves up (8192
    // frames) twice over, which leaves the streaming worker tens of milliseconds of slack.
    static constexpr int defaultPolyphony = 32;
    static constexpr int maxPolyphony = 256;
    static constexpr int defaultStreamBufferFrames = 44100;
    static constexpr int minStreamBufferFrames = 16384;
    static constexpr int maxStreamBufferFrames = 96000;

    explicit InstrumentReader (MInstrument& target) : instrument (target) {}

    /** Loading thread. Replaces the instrument's content with the file at the UTF-8 path. True when
        the file was read to the end of its groups (or to where it was cut short); false when it
        cannot be opened (nothing changed), is not an instrument file or is invalid (the
        instrument is left without groups), or when the delegate cancelled (the groups and zones
        read so far stay). */
    bool load (const std::string& path);

    /** Any thread. Walks the file as load() does, with the same limits, but keeps every zone and
        reads no sample data. False, with reason set to why, when the file cannot be opened, is
        not an instrument file, is older than the minimum version or is invalid; a file cut short
        is listed up to the cut with complete false. */
    static bool list (const std::string& path, InstrumentListing& listing, std::string& reason);

    /** Any thread. Reads the start of an instrument file: sets text to the vendor (wantVendor) or
        the name and returns the settings' theme colour. Returns 0 and leaves text unchanged when
        the file cannot be opened, is not an instrument file or its name or vendor is too long. */
    static std::uint32_t readHeader (const std::string& path, bool wantVendor, std::string& text);

    /** Any thread. The file a zone's sample path names, relative to the instrument file's folder
        unless it is absolute ("\" first, or a drive letter; "/" first when separator is '/').
        Every "..\" moves up one folder and drops the text before it. Separators in the sample
        path may be "\" or "/"; the instrument path's folder ends at its last "\" or "/". The
        result uses the given separator. */
    static std::string resolveSamplePath (const std::string& samplePath, const std::string& instrumentPath,
                                          char separator);
    static std::string resolveSamplePath (const std::string& samplePath, const std::string& instrumentPath);

private:
    MInstrument& instrument;
};
