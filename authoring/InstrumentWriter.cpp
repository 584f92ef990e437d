/*
 * Serialises an instrument held in memory into one byte stream. produce() appends each field in
 * file order to a buffer and hands that buffer to a sink after each zone, so a large instrument is
 * not gathered whole unless the sink does so. bytes() passes a sink that collects the pieces, and
 * writeTo() one that appends them to a file. The stream has no index or padding of its own, so the
 * order of the put calls is the format, and a reader must follow it field by field.
 */
#include "InstrumentWriter.h"

#include "instrument/DefaultSettings.h"

#include "platform/FileIO.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>

// put() copies values straight from memory with no byte swapping: version 200 goes out as C8 00 00
// 00.
static_assert (std::endian::native == std::endian::little, "records are written in the machine's byte order");

namespace
{
    void putBytes (std::vector<std::uint8_t>& out, const void* data, size_t numBytes)
    {
        const auto* bytes = static_cast<const std::uint8_t*> (data);
        out.insert (out.end(), bytes, bytes + numBytes);
    }

    // The argument's type decides how many bytes are written, which is why callers cast counts and
    // flags explicitly. Whole settings records go through here too, padding included, so changing
    // a record's layout changes the file.
    template <typename Value>
    void put (std::vector<std::uint8_t>& out, Value value)
    {
        putBytes (out, &value, sizeof (value));
    }

    // The text has no length prefix; its end is marked by the zero byte alone.
    void putString (std::vector<std::uint8_t>& out, const std::string& text)
    {
        putBytes (out, text.data(), text.size());
        out.push_back (0);
    }

    // Writes a 24-byte header (four 32-bit fields and the 64-bit frame count), then the
    // interleaved values.
    void putSample (std::vector<std::uint8_t>& out, const InstrumentWriter::Sample& sample, bool sixteenBit)
    {
        const std::int32_t bytesPerSample = sixteenBit ? 2 : 4;
        put (out, bytesPerSample);
        put (out, (std::int32_t) sample.sampleRate);
        put (out, (std::int32_t) sample.channels);
        put (out, (std::int32_t) 0);
        put (out, (std::int64_t) sample.lengthFrames());

        // Counts whole frames only: five values in two channels give two frames, so four values
        // are written and the fifth is dropped. With zero or negative channels the count is 0 and
        // just the header goes out.
        const auto numValues = (size_t) sample.lengthFrames() * (size_t) std::max (sample.channels, 0);

        for (size_t i = 0; i < numValues; ++i)
        {
            const float value = sample.frames[i];

            // Full scale is lopsided in 16 bits: -1.0 becomes -32768, but 1.0 would become 32768,
            // so it is clamped to 32767 before the cast. 0.5 becomes 16384.
            if (sixteenBit)
                put (out, (std::int16_t) std::lround (std::clamp (value * 32768.0f, -32768.0f, 32767.0f)));
            else
                put (out, value);
        }
    }
} // namespace

InstrumentSettings InstrumentWriter::defaultInstrumentSettings()
{
    return DefaultSettings::newInstrument();
}

GroupSettings InstrumentWriter::defaultGroupSettings()
{
    GroupSettings s {};
    s.triggerController = 1;
    s.attackScale = s.decayScale = s.sustainScale = s.releaseScale = 1.0f;
    s.highKey = 127;
    s.highVelocity = 127;
    return s;
}

ZoneSettings InstrumentWriter::zoneSettings (std::int64_t lengthFrames, int lowKey, int highKey, int rootKey)
{
    ZoneSettings s {};
    s.rootKey = rootKey;
    s.lowKey = lowKey;
    s.highKey = highKey;
    s.highVelocity = 127;
    // The end is the last frame's index, not the length: 1000 frames give 999. The subtraction is
    // done signed and floored at 0, since an empty sample would otherwise wrap to a huge unsigned
    // value.
    s.sampleEnd = (std::uint64_t) std::max<std::int64_t> (lengthFrames - 1, 0);
    s.loopEnd = s.sampleEnd;
    s.release = 100.0f;
    return s;
}

// The reference points into the groups vector, so a later addGroup() can move the groups and leave
// it dangling. Fill one group before adding the next.
InstrumentWriter::Group& InstrumentWriter::addGroup (const std::string& groupName)
{
    groups.push_back ({ groupName, defaultGroupSettings(), {} });
    return groups.back();
}

// The returned zone is likewise valid only until the group's zones are next added to or moved.
InstrumentWriter::Zone& InstrumentWriter::addZone (Group& group, const std::string& samplePath, const ZoneSettings& zoneSettings)
{
    group.zones.push_back ({ samplePath, zoneSettings });
    return group.zones.back();
}

bool InstrumentWriter::produce (const std::function<bool (const std::vector<std::uint8_t>&)>& sink) const
{
    std::vector<std::uint8_t> out;
    // Clearing after each hand-over means a sink sees every byte once and must copy what it wants
    // to keep.
    auto flush = [&out, &sink] {
        const bool written = sink (out);
        out.clear();
        return written;
    };

    putBytes (out, magic, sizeof (magic));
    put (out, version);
    put (out, (std::uint8_t) (embedded ? 1 : 0));
    putString (out, name);
    putString (out, vendor);
    put (out, settings);
    putString (out, extraText);
    put (out, (std::int32_t) image.size());
    putBytes (out, image.data(), image.size());
    putString (out, layoutXml);
    put (out, (std::int32_t) reservedStrings.size());

    for (const auto& text : reservedStrings)
        putString (out, text);

    put (out, (std::int32_t) groups.size());
    // Spans all groups, so a path used in two groups is stored with the first zone only.
    std::set<std::string> stored;

    for (const auto& group : groups)
    {
        putString (out, group.name);
        put (out, group.settings);
        put (out, (std::int32_t) group.zones.size());

        for (const auto& zone : group.zones)
        {
            putString (out, zone.samplePath);

            // insert() reports true just the first time a path is seen. Without embedding the
            // short circuit leaves the set untouched.
            if (embedded && stored.insert (zone.samplePath).second)
            {
                const bool sixteenBit = settings.storedSampleStorage16 != 0;

                if (const auto found = samples.find (zone.samplePath); found != samples.end())
                {
                    putSample (out, found->second, sixteenBit);
                }
                else if (sampleSource)
                {
                    Sample supplied;
                    // Pieces already handed to the sink are not taken back, so a failure here
                    // leaves the output cut off after the previous zone.
                    if (! sampleSource (zone.samplePath, supplied))
                        return false;
                    putSample (out, supplied, sixteenBit);
                }
                else
                {
                    // With neither a stored sample nor a source, a header for 0 frames keeps the
                    // stream readable in step.
                    putSample (out, Sample {}, sixteenBit);
                }
            }

            put (out, zone.settings);

            if (! flush())
                return false;
        }
    }

    // Sends what no zone flushed: the header when there are no zones, or trailing groups that have
    // none.
    return flush();
}

std::vector<std::uint8_t> InstrumentWriter::bytes() const
{
    std::vector<std::uint8_t> all;
    produce ([&all] (const std::vector<std::uint8_t>& piece) {
        all.insert (all.end(), piece.begin(), piece.end());
        return true;
    });
    return all;
}

bool InstrumentWriter::writeTo (const std::string& utf8Path) const
{
    std::FILE* file = platform::openFile (utf8Path, "wb");
    if (file == nullptr)
        return false;

    const bool written = produce ([file] (const std::vector<std::uint8_t>& piece) {
        return std::fwrite (piece.data(), 1, piece.size(), file) == piece.size();
    });
    // Closing comes first so that it also happens after a failed write, and because buffered data
    // may fail to reach the disk only at this point.
    return std::fclose (file) == 0 && written;
}

bool InstrumentWriter::writeBytes (const std::string& utf8Path, const std::vector<std::uint8_t>& data)
{
    std::FILE* file = platform::openFile (utf8Path, "wb");
    if (file == nullptr)
        return false;

    const bool written = std::fwrite (data.data(), 1, data.size(), file) == data.size();
    return std::fclose (file) == 0 && written;
}
