#include "InstrumentReader.h"

#include "Group.h"
#include "MInstrument.h"
#include "MSoundFile.h"
#include "MWaveFile.h"
#include "SettingsLimits.h"
#include "Zone.h"
#include "engine/StreamReader.h"
#include "platform/Clock.h"
#include "platform/FileIO.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

static_assert (std::endian::native == std::endian::little, "records are stored little-endian and read in one block");

namespace
{
    constexpr std::int64_t embeddedHeaderBytes = 24;
    constexpr int embeddedLengthOffset = 16;
    constexpr int embeddedChannelsOffset = 8;
    constexpr int embeddedSampleRateOffset = 4;

    /** Bounds-checked reads from an open instrument file. A read that meets the end of the file
        leaves its target as it was and marks the input as ended; later reads then do nothing.
        Values that the format cannot hold (negative counts, strings over their limit) mark it
        invalid. */
    class FileInput
    {
    public:
        explicit FileInput (std::FILE* f) : file (f)
        {
            if (platform::seekFile (file, 0, SEEK_END))
                fileSize = std::max<std::int64_t> (platform::tellFile (file), 0);

            platform::seekFile (file, 0, SEEK_SET);
        }

        bool hasEnded() const { return ended; }
        bool isInvalid() const { return invalid; }
        /** What made the input invalid, for a listing's failure. */
        const char* invalidReason() const { return reason; }
        void markInvalid (const char* why)
        {
            if (! invalid)
                reason = why;
            invalid = true;
        }
        std::int64_t size() const { return fileSize; }
        std::int64_t position() const { return platform::tellFile (file); }

        bool seek (std::int64_t offset)
        {
            if (! platform::seekFile (file, std::clamp<std::int64_t> (offset, 0, fileSize), SEEK_SET))
            {
                ended = true;
                return false;
            }

            if (offset >= fileSize)
                ended = true;

            return true;
        }

        /** Whether at least one more byte can be read; marks the input as ended when not. */
        bool hasMore()
        {
            if (! ended && position() >= fileSize)
                ended = true;

            return ! ended;
        }

        /** Reads up to numBytes into destination; returns the bytes read. */
        size_t readBytes (void* destination, size_t numBytes)
        {
            if (ended || numBytes == 0)
                return 0;

            const size_t got = std::fread (destination, 1, numBytes, file);

            if (got < numBytes)
                ended = true;

            return got;
        }

        /** Reads a record of fixed size over target; bytes past the end keep their values. */
        template <typename Record>
        void readRecord (Record& target)
        {
            std::array<std::uint8_t, sizeof (Record)> bytes;
            const size_t got = readBytes (bytes.data(), bytes.size());
            std::memcpy (&target, bytes.data(), got);
        }

        void skip (std::int64_t numBytes)
        {
            if (! ended)
                seek (position() + numBytes);
        }

        bool readUInt8 (std::uint8_t& value)
        {
            std::uint8_t byte = 0;
            if (readBytes (&byte, 1) != 1)
                return false;

            value = byte;
            return true;
        }

        bool readInt32 (std::int32_t& value)
        {
            std::array<std::uint8_t, 4> bytes;
            if (readBytes (bytes.data(), bytes.size()) != bytes.size())
                return false;

            value = (std::int32_t) ((std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8)
                                    | ((std::uint32_t) bytes[2] << 16) | ((std::uint32_t) bytes[3] << 24));
            return true;
        }

        /** A count or size that must not be negative; 0 when the file ends before it. */
        std::int32_t readCount()
        {
            std::int32_t count = 0;
            readInt32 (count);

            if (count < 0)
            {
                markInvalid ("a count or size is negative");
                return 0;
            }

            return count;
        }

        /** A zero-terminated string of at most limit bytes before the zero. Empty when the file
            ends before the zero; a longer string makes the input invalid. */
        std::string readString (int limit)
        {
            std::string text;

            while (! ended)
            {
                const int c = std::getc (file);

                if (c == EOF)
                {
                    ended = true;
                    return {};
                }

                if (c == 0)
                    return text;

                if ((int) text.size() >= limit)
                {
                    markInvalid ("a text is longer than its limit");
                    return {};
                }

                text.push_back ((char) c);
            }

            return {};
        }

    private:
        std::FILE* file;
        std::int64_t fileSize = 0;
        bool ended = false;
        bool invalid = false;
        const char* reason = "";
    };

    struct FileCloser
    {
        void operator() (std::FILE* file) const { std::fclose (file); }
    };

    using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

    bool magicMatches (FileInput& input)
    {
        std::array<char, 4> magic {};
        return input.readBytes (magic.data(), magic.size()) == magic.size() && std::memcmp (magic.data(), "KWT ", 4) == 0;
    }

    std::int32_t sanitised (std::int32_t stored, std::int32_t fallback, std::int32_t lowest, std::int32_t highest)
    {
        return stored <= 0 ? fallback : std::clamp (stored, lowest, highest);
    }

    std::int32_t littleEndian32 (const std::uint8_t* bytes)
    {
        return (std::int32_t) ((std::uint32_t) bytes[0] | ((std::uint32_t) bytes[1] << 8) | ((std::uint32_t) bytes[2] << 16)
                               | ((std::uint32_t) bytes[3] << 24));
    }

    std::int64_t littleEndian64 (const std::uint8_t* bytes)
    {
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | bytes[i];

        return (std::int64_t) value;
    }

    /** The part of the file between the version and the group count, less the settings record. */
    struct Preamble
    {
        bool embedded = false;
        std::string name;
        std::string vendor;
        std::string extraText;
        std::int32_t imageBytes = 0;
        std::vector<std::uint8_t> image;
        std::string layout;
    };

    /** Reads the preamble, the settings record over settings (kept within their limits) and the
        reserved strings; the picture is read when keepImage, stepped over otherwise. False when
        the input became invalid. */
    bool readPreamble (FileInput& input, InstrumentSettings& settings, Preamble& preamble, bool keepImage)
    {
        std::uint8_t flag = 0;
        input.readUInt8 (flag);
        preamble.embedded = flag != 0;

        preamble.name = input.readString (InstrumentReader::maxStringBytes);
        preamble.vendor = input.readString (InstrumentReader::maxStringBytes);
        input.readRecord (settings);
        SettingsLimits::limit (settings);
        preamble.extraText = input.readString (InstrumentReader::maxStringBytes);

        const std::int32_t imageSize = input.readCount();

        if (imageSize > 0)
        {
            if (imageSize <= input.size() - input.position())
            {
                preamble.imageBytes = imageSize;
                if (keepImage)
                {
                    preamble.image.resize ((size_t) imageSize);
                    input.readBytes (preamble.image.data(), preamble.image.size());
                }
                else
                {
                    input.skip (imageSize);
                }
            }
            else
            {
                // The picture is cut by the end of the file: nothing after it can be read.
                input.seek (input.size());
            }
        }

        preamble.layout = input.readString (InstrumentReader::maxLayoutBytes);

        const std::int32_t reservedCount = input.readCount();
        for (int i = 0; i < reservedCount && input.hasMore() && ! input.isInvalid(); ++i)
            input.readString (InstrumentReader::maxStringBytes);

        return ! input.isInvalid();
    }

    /** Where an embedded sample's data lies and what its header says. */
    struct EmbeddedData
    {
        std::int64_t position = 0;
        std::int64_t frames = 0;
        std::int32_t channels = 0;
        std::int32_t sampleRate = 0;
    };

    /** The embedded sample of the zone whose path was just read: the one stored under the same
        path earlier in the file, or the header and data that follow the path, which the input then
        steps over (to the end of the file when the data would reach past it). False when the file
        ends inside the header or the header is invalid. */
    bool readEmbeddedData (FileInput& input, std::map<std::string, EmbeddedData>& stored, const std::string& samplePath,
                           std::int64_t bytesPerValue, EmbeddedData& data)
    {
        if (const auto known = stored.find (samplePath); known != stored.end())
        {
            data = known->second;
            return true;
        }

        const std::int64_t here = input.position();
        std::array<std::uint8_t, embeddedHeaderBytes> header;
        if (input.readBytes (header.data(), header.size()) != header.size())
            return false;

        data.position = here;
        data.frames = littleEndian64 (header.data() + embeddedLengthOffset);
        data.channels = littleEndian32 (header.data() + embeddedChannelsOffset);
        data.sampleRate = littleEndian32 (header.data() + embeddedSampleRateOffset);

        if (data.frames < 0 || data.channels < 0)
        {
            input.markInvalid ("an embedded sample's size is negative");
            return false;
        }

        stored.emplace (samplePath, data);

        // Data that would reach past the end of the file (or past any file size) leaves nothing
        // after it to read.
        const std::int64_t room = input.size() - here - embeddedHeaderBytes;
        const bool fits = data.channels == 0 || data.frames <= room / (data.channels * bytesPerValue);
        input.seek (fits ? here + embeddedHeaderBytes + data.frames * data.channels * bytesPerValue : input.size());
        return true;
    }
} // namespace

//==================================================================================================
std::uint32_t InstrumentReader::readHeader (const std::string& path, bool wantVendor, std::string& text)
{
    FileHandle file (platform::openFile (path, "rb"));
    if (file == nullptr)
        return 0;

    FileInput input (file.get());
    if (! magicMatches (input))
        return 0;

    std::int32_t version = 0;
    std::uint8_t embedded = 0;
    input.readInt32 (version);
    input.readUInt8 (embedded);

    const std::string instrumentName = input.readString (maxStringBytes);
    const std::string instrumentVendor = input.readString (maxStringBytes);

    if (input.isInvalid())
        return 0;

    InstrumentSettings scratch {};
    input.readRecord (scratch);

    text = wantVendor ? instrumentVendor : instrumentName;
    return scratch.themeColour;
}

//==================================================================================================
std::string InstrumentReader::resolveSamplePath (const std::string& samplePath, const std::string& instrumentPath)
{
    return resolveSamplePath (samplePath, instrumentPath, platform::pathSeparator);
}

std::string InstrumentReader::resolveSamplePath (const std::string& samplePath, const std::string& instrumentPath,
                                                 char separator)
{
    if (samplePath.empty() || (! instrumentPath.empty() && instrumentPath[0] == '.') || samplePath[0] == '\\'
        || (separator == '/' && samplePath[0] == '/') || (samplePath.size() > 1 && samplePath[1] == ':'))
        return samplePath;

    std::string relative = samplePath;
    std::replace (relative.begin(), relative.end(), '/', '\\');

    int levelsUp = 0;
    size_t afterLast = 0;

    for (size_t found = relative.find ("..\\"); found != std::string::npos; found = relative.find ("..\\", found + 3))
    {
        ++levelsUp;
        afterLast = found + 3;
    }

    relative.erase (0, afterLast);

    const size_t lastSeparator = instrumentPath.find_last_of ("\\/");
    std::string folder = lastSeparator == std::string::npos ? instrumentPath : instrumentPath.substr (0, lastSeparator);

    for (int level = 0; level < levelsUp; ++level)
    {
        const size_t cut = folder.find_last_of ("\\/");
        if (cut == std::string::npos)
            break;

        folder.erase (cut);
    }

    std::string result = folder + '\\' + relative;

    if (separator != '\\')
        std::replace (result.begin(), result.end(), '\\', separator);

    return result;
}

//==================================================================================================
namespace
{
    /** The state of one load: the open file, the embedded-sample positions met so far and the
        replacements that failed. */
    class LoadPass
    {
    public:
        LoadPass (MInstrument& target, const std::string& path, std::FILE* file, std::unique_lock<std::recursive_mutex>& lock)
            : instrument (target), instrumentPath (path), input (file), handle (file), replacing (lock)
        {
        }

        enum class Result { complete, notAnInstrument, invalid, cancelled };

        Result run();
        bool isEmbedded() const { return embedded; }

    private:
        bool readInstrumentPart();
        bool readGroup (int groupIndex, int groupCount);
        /** Reads one zone block into group; false when the delegate cancelled. */
        bool readZone (Group& group, int zoneIndex, int zoneCount, int groupIndex, int groupCount);
        std::unique_ptr<Zone> createEmbeddedZone (const std::string& samplePath);
        void closeIdleWaveSources();
        static void closeIfIdle (Zone& zone, double now);
        void addPreparedZone (std::unique_ptr<Zone> zone);
        void offerReplacement (const std::string& resolvedPath);

        MInstrument& instrument;
        const std::string& instrumentPath;
        FileInput input;
        std::FILE* handle;
        // Held for the whole load, except while the delegate is asked something: the delegate may
        // wait for the message thread, which must not wait for this lock meanwhile.
        std::unique_lock<std::recursive_mutex>& replacing;
        bool embedded = false;
        std::map<std::string, EmbeddedData> embeddedSamples;
        int failedReplacements = 0;
        // The zones of the group being read, in file order.
        std::vector<std::unique_ptr<Zone>> readZones;
    };

    LoadPass::Result LoadPass::run()
    {
        if (! magicMatches (input))
            return Result::notAnInstrument;

        std::int32_t version = 0;
        if (! input.readInt32 (version) || version < InstrumentReader::minimumVersion)
            return Result::notAnInstrument;

        if (! readInstrumentPart())
            return Result::invalid;

        const std::int32_t groupCount = input.readCount();

        for (int gi = 0; gi < groupCount && input.hasMore() && ! input.isInvalid(); ++gi)
            if (! readGroup (gi, groupCount))
                return Result::cancelled;

        if (input.isInvalid())
            return Result::invalid;

        if (instrument.activeGroupCount() == 0 && instrument.groupCount() > 0)
            instrument.activateGroup (instrument.groupAt (0));

        instrument.setCurrentGroup (0);
        instrument.recompute();
        return Result::complete;
    }

    bool LoadPass::readInstrumentPart()
    {
        Preamble preamble;
        const bool valid = readPreamble (input, instrument.settings, preamble, true);
        embedded = preamble.embedded;
        instrument.name = std::move (preamble.name);
        instrument.vendor = std::move (preamble.vendor);
        instrument.extraText = std::move (preamble.extraText);
        if (preamble.imageBytes > 0)
        {
            instrument.backgroundImage = std::move (preamble.image);
            instrument.backgroundImageSize = (std::uint32_t) preamble.imageBytes;
        }
        instrument.layoutXml = std::move (preamble.layout);

        if (! valid)
            return false;

        auto& settings = instrument.settings;
        settings.streamBufferFrames = sanitised (settings.storedStreamBufferFrames, InstrumentReader::defaultStreamBufferFrames,
                                                 InstrumentReader::minStreamBufferFrames, InstrumentReader::maxStreamBufferFrames);
        settings.sampleStorage16 = settings.storedSampleStorage16;
        settings.diskStreaming = settings.storedDiskStreaming;
        settings.polyphony = sanitised (settings.storedPolyphony, InstrumentReader::defaultPolyphony, 1,
                                        InstrumentReader::maxPolyphony);
        instrument.rebuildVoices();
        return true;
    }

    bool LoadPass::readGroup (int groupIndex, int groupCount)
    {
        Group& group = *instrument.addGroup (input.readString (InstrumentReader::maxStringBytes));
        input.readRecord (group.settings);
        SettingsLimits::limit (group.settings);

        const std::int32_t zoneCount = input.readCount();

        bool completed = true;
        for (int zi = 0; zi < zoneCount && input.hasMore() && ! input.isInvalid() && completed; ++zi)
            completed = readZone (group, zi, zoneCount, groupIndex, groupCount);

        // The group takes its zones at once, so that its lookup grid is built once. A cancelled
        // group keeps the zones read before the cancel and is finished like any other.
        group.addZones (std::move (readZones));
        readZones.clear();
        group.updateZonePlaybackValues();

        if (group.settings.active == 1)
            instrument.activateGroup (&group);
        else
            group.settings.active = 0;

        return completed;
    }

    bool LoadPass::readZone (Group& group, int zoneIndex, int zoneCount, int groupIndex, int groupCount)
    {
        const std::string samplePath = input.readString (InstrumentReader::maxStringBytes);

        // A zone cut off by the end of the file is not begun.
        if (input.hasEnded() || input.isInvalid())
            return true;

        const std::string resolvedPath = InstrumentReader::resolveSamplePath (samplePath, instrumentPath);
        std::unique_ptr<Zone> zone;

        if (embedded)
        {
            zone = createEmbeddedZone (samplePath);
            if (zone == nullptr)
                return true;
        }
        else
        {
            if (instrument.settings.diskStreaming != 0 && MWaveFile::openFileCount() > InstrumentReader::maxOpenWaveFiles)
                closeIdleWaveSources();

            zone = std::make_unique<Zone> (instrument, resolvedPath, nullptr, 0);
        }

        if (auto* delegate = instrument.getDelegate())
        {
            const float fraction = ((float) groupIndex + (float) zoneIndex / (float) zoneCount) / (float) groupCount;
            replacing.unlock();
            const bool goOn = delegate->loadProgress (fraction, group.name, samplePath);
            replacing.lock();

            if (! goOn)
                return false;
        }

        if (zone->loaded)
            addPreparedZone (std::move (zone));
        else
        {
            zone.reset();
            offerReplacement (resolvedPath);
        }

        return true;
    }

    std::unique_ptr<Zone> LoadPass::createEmbeddedZone (const std::string& samplePath)
    {
        const std::int64_t bytesPerValue = instrument.settings.sampleStorage16 != 0 ? 2 : 4;
        EmbeddedData data;
        if (! readEmbeddedData (input, embeddedSamples, samplePath, bytesPerValue, data))
            return nullptr;

        // The source reads its data through the same file: the input goes back where it was.
        const std::int64_t after = input.position();
        auto zone = std::make_unique<Zone> (instrument, samplePath, handle, data.position);
        input.seek (after);
        return zone;
    }

    void LoadPass::closeIdleWaveSources()
    {
        const double now = platform::millisecondsNow();

        for (int gi = 0; gi < instrument.groupCount() && MWaveFile::openFileCount() > InstrumentReader::maxOpenWaveFiles; ++gi)
        {
            Group& group = *instrument.groupAt (gi);

            for (int zi = 0; zi < group.zoneCount(); ++zi)
            {
                Zone& zone = *group.zoneAt (zi);

                closeIfIdle (zone, now);
            }
        }

        // Then the zones of the group being read, which it takes at its end.
        for (auto& zone : readZones)
            closeIfIdle (*zone, now);
    }

    void LoadPass::closeIfIdle (Zone& zone, double now)
    {
        if (zone.sampleFile != nullptr && zone.sampleFile->isOpen() && now - zone.lastUseTime > InstrumentReader::idleSourceMs)
            zone.sampleFile->close();
    }

    void LoadPass::addPreparedZone (std::unique_ptr<Zone> zone)
    {
        input.readRecord (zone->settings);
        SettingsLimits::limit (zone->settings);
        const std::int64_t afterRecord = input.position();
        StreamReader::prepareZone (*zone);

        if (embedded)
            input.seek (afterRecord);

        readZones.push_back (std::move (zone));
    }

    void LoadPass::offerReplacement (const std::string& resolvedPath)
    {
        auto* delegate = instrument.getDelegate();

        if (delegate == nullptr || failedReplacements >= InstrumentReader::maxFailedReplacements || ! input.hasMore())
        {
            input.skip ((std::int64_t) sizeof (ZoneSettings));
            return;
        }

        std::array<char, KWTDelegate::replySize> reply {};
        replacing.unlock();
        delegate->locateSample (resolvedPath, reply.data());
        replacing.lock();
        reply.back() = 0;

        if (reply[0] != 0)
        {
            auto replacement = std::make_unique<Zone> (instrument, std::string (reply.data()), nullptr, 0);

            if (replacement->loaded)
            {
                addPreparedZone (std::move (replacement));
                return;
            }
        }

        input.skip ((std::int64_t) sizeof (ZoneSettings));
        ++failedReplacements;
    }
} // namespace

bool InstrumentReader::load (const std::string& path)
{
    FileHandle file (platform::openFile (path, "rb"));
    if (file == nullptr)
        return false;

    std::unique_lock replacing (instrument.replacementLock());

    instrument.clear();
    instrument.resetControllers();

    LoadPass pass (instrument, path, file.get(), replacing);
    const auto result = pass.run();

    if (result == LoadPass::Result::notAnInstrument || result == LoadPass::Result::invalid)
    {
        instrument.clear();
        return false;
    }

    // Embedded sources read from the file for as long as they exist: the instrument keeps it open.
    if (pass.isEmbedded())
        instrument.adoptInstrumentFile (file.release());

    return result == LoadPass::Result::complete;
}

bool InstrumentReader::list (const std::string& path, InstrumentListing& listing, std::string& reason)
{
    FileHandle file (platform::openFile (path, "rb"));
    if (file == nullptr)
    {
        reason = "cannot open the instrument file";
        return false;
    }

    FileInput input (file.get());
    if (! magicMatches (input))
    {
        reason = "not an instrument file (it does not start with \"KWT \")";
        return false;
    }

    InstrumentListing result;
    if (! input.readInt32 (result.version))
    {
        reason = "not an instrument file (it ends inside its header)";
        return false;
    }
    if (result.version < minimumVersion)
    {
        reason = "instrument format version " + std::to_string (result.version) + " is too old ("
                 + std::to_string (minimumVersion) + " or later is needed)";
        return false;
    }

    Preamble preamble;
    if (readPreamble (input, result.settings, preamble, false))
    {
        result.embedded = preamble.embedded;
        result.name = std::move (preamble.name);
        result.vendor = std::move (preamble.vendor);
        result.imageBytes = preamble.imageBytes;
        result.layoutBytes = (std::int64_t) preamble.layout.size();
    }

    // As a load does, embedded data is stepped over by the instrument's storage width.
    const std::int64_t bytesPerValue = result.settings.storedSampleStorage16 != 0 ? 2 : 4;
    std::map<std::string, EmbeddedData> embeddedSamples;

    const std::int32_t groupCount = input.readCount();
    for (int gi = 0; gi < groupCount && input.hasMore() && ! input.isInvalid(); ++gi)
    {
        auto& group = result.groups.emplace_back();
        group.name = input.readString (maxStringBytes);
        input.readRecord (group.settings);
        SettingsLimits::limit (group.settings);

        const std::int32_t zoneCount = input.readCount();
        for (int zi = 0; zi < zoneCount && input.hasMore() && ! input.isInvalid(); ++zi)
        {
            InstrumentListing::Zone zone;
            zone.samplePath = input.readString (maxStringBytes);
            if (input.hasEnded() || input.isInvalid())
                break;

            if (result.embedded)
            {
                EmbeddedData data;
                if (! readEmbeddedData (input, embeddedSamples, zone.samplePath, bytesPerValue, data))
                    break;
                zone.embedded = true;
                zone.embeddedFrames = data.frames;
                zone.embeddedChannels = data.channels;
                zone.embeddedSampleRate = data.sampleRate;
            }

            input.readRecord (zone.settings);
            SettingsLimits::limit (zone.settings);
            group.zones.push_back (std::move (zone));
        }
    }

    if (input.isInvalid())
    {
        reason = std::string ("damaged instrument file (") + input.invalidReason() + ")";
        return false;
    }

    result.complete = ! input.hasEnded();
    listing = std::move (result);
    return true;
}
