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
        void markInvalid() { invalid = true; }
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
                invalid = true;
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
                    invalid = true;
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
        std::map<std::string, std::int64_t> embeddedPositions;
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
        std::uint8_t flag = 0;
        input.readUInt8 (flag);
        embedded = flag != 0;

        instrument.name = input.readString (InstrumentReader::maxStringBytes);
        instrument.vendor = input.readString (InstrumentReader::maxStringBytes);
        input.readRecord (instrument.settings);
        SettingsLimits::limit (instrument.settings);
        instrument.extraText = input.readString (InstrumentReader::maxStringBytes);

        const std::int32_t imageSize = input.readCount();

        if (imageSize > 0)
        {
            if (imageSize <= input.size() - input.position())
            {
                std::vector<std::uint8_t> image ((size_t) imageSize);
                input.readBytes (image.data(), image.size());
                instrument.backgroundImage = std::move (image);
                instrument.backgroundImageSize = (std::uint32_t) imageSize;
            }
            else
            {
                // The picture is cut by the end of the file: nothing after it can be read.
                input.seek (input.size());
            }
        }

        instrument.layoutXml = input.readString (InstrumentReader::maxLayoutBytes);

        const std::int32_t reservedCount = input.readCount();
        for (int i = 0; i < reservedCount && input.hasMore() && ! input.isInvalid(); ++i)
            input.readString (InstrumentReader::maxStringBytes);

        if (input.isInvalid())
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
        const std::int64_t here = input.position();
        std::int64_t dataPosition = here;
        std::int64_t after = here;

        if (const auto known = embeddedPositions.find (samplePath); known != embeddedPositions.end())
        {
            dataPosition = known->second;
        }
        else
        {
            std::array<std::uint8_t, embeddedHeaderBytes> header;
            if (input.readBytes (header.data(), header.size()) != header.size())
                return nullptr;

            const std::int64_t lengthFrames = littleEndian64 (header.data() + embeddedLengthOffset);
            const std::int64_t channels = littleEndian32 (header.data() + embeddedChannelsOffset);
            const std::int64_t bytesPerValue = instrument.settings.sampleStorage16 != 0 ? 2 : 4;

            if (lengthFrames < 0 || channels < 0)
            {
                input.markInvalid();
                return nullptr;
            }

            embeddedPositions.emplace (samplePath, here);

            // Data that would reach past the end of the file (or past any file size) leaves nothing
            // after it to read.
            const std::int64_t room = input.size() - here - embeddedHeaderBytes;
            const bool fits = channels == 0 || lengthFrames <= room / (channels * bytesPerValue);
            after = fits ? here + embeddedHeaderBytes + lengthFrames * channels * bytesPerValue : input.size();
        }

        auto zone = std::make_unique<Zone> (instrument, samplePath, handle, dataPosition);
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
