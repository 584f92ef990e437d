/*
 * Serialises presets, instruments and samples into a RIFF file image in memory, which writeTo can
 * put on disk. Sample data is laid out first, because the sample headers need its offsets. The
 * zones of presets and instruments are then flattened into bag, generator and modulator tables by
 * the same helper, whose bag indices go into the preset and instrument headers. Finally the tables
 * are wrapped in nested chunks. Each header table ends with a closing record.
 */
#include "SoundFontWriter.h"

#include <cstdio>

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // Low byte first, and bits above 16 are dropped: 0x1234 becomes 34 12.
    void put16 (Bytes& out, std::uint32_t value)
    {
        out.push_back ((std::uint8_t) value);
        out.push_back ((std::uint8_t) (value >> 8));
    }

    void put32 (Bytes& out, std::uint32_t value)
    {
        put16 (out, value & 0xFFFF);
        put16 (out, value >> 16);
    }

    // Fills exactly 20 bytes: shorter names are padded with zeros, longer ones are cut and then
    // have no terminating zero.
    void putName (Bytes& out, const std::string& name)
    {
        for (size_t i = 0; i < 20; ++i)
            out.push_back (i < name.size() ? (std::uint8_t) name[i] : 0);
    }

    // The size field leaves out the eight header bytes and the padding: a 3-byte body declares 3
    // but takes up 12 bytes, so that the next chunk starts at an even offset.
    Bytes chunk (const std::string& id, const Bytes& body)
    {
        Bytes out (id.begin(), id.end());
        put32 (out, (std::uint32_t) body.size());
        out.insert (out.end(), body.begin(), body.end());
        if (body.size() % 2 != 0)
            out.push_back (0);
        return out;
    }

    Bytes list (const std::string& type, const std::vector<Bytes>& chunks)
    {
        // The type is part of the body, so its four bytes count in the list's size.
        Bytes body (type.begin(), type.end());
        for (const auto& c : chunks)
            body.insert (body.end(), c.begin(), c.end());
        return chunk ("LIST", body);
    }

    /** Bags, generators and modulators of a list of zone lists; returns each owner's first bag. */
    std::vector<std::uint16_t> zoneRecords (const std::vector<std::vector<SoundFontWriter::Zone>>& owners, int modulatorsPerZone,
                                           Bytes& bags, Bytes& generators, Bytes& modulators)
    {
        std::vector<std::uint16_t> firstBags;
        std::uint16_t bag = 0, generator = 0, modulator = 0;
        for (const auto& zones : owners)
        {
            firstBags.push_back (bag);
            for (const auto& zone : zones)
            {
                // A bag stores only where its zone's records start; the zone ends where the next
                // bag starts. The counters must therefore be written before this zone's generators
                // and modulators advance them.
                put16 (bags, generator);
                put16 (bags, modulator);
                ++bag;
                for (const auto& g : zone.generators)
                {
                    put16 (generators, g.operation);
                    put16 (generators, g.amount);
                    ++generator;
                }
                for (int m = 0; m < modulatorsPerZone; ++m, ++modulator)
                    modulators.insert (modulators.end(), 10, 0);
            }
        }
        // The extra entry is the total number of bags, which closes the last owner's range. Owners
        // with 2 and 1 zones give 0, 2, 3.
        firstBags.push_back (bag);
        // The closing bag ends the last real zone, and one zeroed generator and modulator record
        // end their tables.
        put16 (bags, generator);
        put16 (bags, modulator);
        generators.insert (generators.end(), 4, 0);
        modulators.insert (modulators.end(), 10, 0);
        return firstBags;
    }
} // namespace

std::vector<std::uint8_t> SoundFontWriter::bytes() const
{
    Bytes points, lowBytes, headers;
    std::uint32_t position = 0;
    for (const auto& sample : samples)
    {
        if (! sample.compressed.empty())
        {
            const auto start = (std::uint32_t) points.size();
            points.insert (points.end(), sample.compressed.begin(), sample.compressed.end());
            // Measured before the padding byte, so that the header gives the true stream length. A
            // first stream of 5 bytes has start 0 and end 5, though 6 bytes are stored.
            const auto end = (std::uint32_t) points.size();
            if (points.size() % 2 != 0)
                points.push_back (0);
            // Keeps one low byte for each 16-bit point and moves position, which counts points
            // rather than bytes, past the stream. A plain sample that follows then gets the right
            // start.
            lowBytes.resize (points.size() / 2, 0);
            position = (std::uint32_t) points.size() / 2;

            putName (headers, sample.name);
            put32 (headers, start);
            put32 (headers, end);
            put32 (headers, sample.loopStart);
            put32 (headers, sample.loopEnd);
            put32 (headers, (std::uint32_t) sample.sampleRate);
            headers.push_back ((std::uint8_t) sample.originalPitch);
            headers.push_back ((std::uint8_t) (std::int8_t) sample.pitchCorrection);
            put16 (headers, sample.link);
            put16 (headers, sample.type);
            continue;
        }

        const std::uint32_t start = position;
        for (const auto value : sample.points)
        {
            // A wide value is split over two chunks: 0x123456 puts 0x1234 here and 0x56 in
            // lowBytes. Otherwise the low byte is zero.
            put16 (points, (std::uint32_t) (wide ? value >> 8 : value) & 0xFFFF);
            lowBytes.push_back (wide ? (std::uint8_t) value : 0);
        }
        position += (std::uint32_t) sample.points.size();
        points.insert (points.end(), 46 * 2, 0);
        lowBytes.insert (lowBytes.end(), 46, 0);
        // Taken after the sample's points but before the 46 zero points that follow them. A first
        // sample of 100 points has start 0 and end 100, and the next one starts at 146.
        const std::uint32_t end = position;
        position += 46;

        putName (headers, sample.name);
        put32 (headers, start);
        put32 (headers, end);
        // The loop is given relative to the sample, but the header wants positions in the whole
        // sample chunk.
        put32 (headers, start + sample.loopStart);
        put32 (headers, start + sample.loopEnd);
        put32 (headers, (std::uint32_t) sample.sampleRate);
        headers.push_back ((std::uint8_t) sample.originalPitch);
        headers.push_back ((std::uint8_t) (std::int8_t) sample.pitchCorrection);
        put16 (headers, sample.link);
        put16 (headers, sample.type);
    }
    putName (headers, "EOS");
    // With the 20-byte name this makes 46 bytes, the length of the sample headers above.
    headers.insert (headers.end(), 26, 0);

    std::vector<std::vector<Zone>> presetZones, instrumentZones;
    for (const auto& p : presets)
        presetZones.push_back (p.zones);
    for (const auto& i : instruments)
        instrumentZones.push_back (i.zones);

    Bytes pbag, pgen, pmod, ibag, igen, imod, phdr, inst;
    const auto presetBags = zoneRecords (presetZones, modulatorsPerZone, pbag, pgen, pmod);
    const auto instrumentBags = zoneRecords (instrumentZones, modulatorsPerZone, ibag, igen, imod);

    // Runs one step past the last preset to write the closing record, whose bag index is the extra
    // entry from zoneRecords.
    for (size_t i = 0; i <= presets.size(); ++i)
    {
        putName (phdr, i < presets.size() ? presets[i].name : "EOP");
        put16 (phdr, i < presets.size() ? (std::uint32_t) presets[i].program : 0);
        put16 (phdr, i < presets.size() ? (std::uint32_t) presets[i].bank : 0);
        put16 (phdr, presetBags[i]);
        phdr.insert (phdr.end(), 12, 0);
    }
    for (size_t i = 0; i <= instruments.size(); ++i)
    {
        putName (inst, i < instruments.size() ? instruments[i].name : "EOI");
        put16 (inst, instrumentBags[i]);
    }

    Bytes version;
    put16 (version, (std::uint32_t) versionMajor);
    put16 (version, versionMajor == 2 ? 1 : 0);
    std::vector<Bytes> sampleChunks { chunk ("smpl", points) };
    // lowBytes is filled in either case, but is written only for 24-bit banks.
    if (wide)
        sampleChunks.push_back (chunk ("sm24", lowBytes));

    Bytes body { 's', 'f', 'b', 'k' };
    for (const auto& part : { list ("INFO", { chunk ("ifil", version), chunk ("INAM", Bytes { 'T', 'e', 's', 't', 0, 0 }) }),
                              list ("sdta", sampleChunks),
                              list ("pdta", { chunk ("phdr", phdr), chunk ("pbag", pbag), chunk ("pmod", pmod), chunk ("pgen", pgen),
                                              chunk ("inst", inst), chunk ("ibag", ibag), chunk ("imod", imod), chunk ("igen", igen),
                                              chunk ("shdr", headers) }) })
        body.insert (body.end(), part.begin(), part.end());
    return chunk ("RIFF", body);
}

bool SoundFontWriter::writeTo (const std::string& path) const
{
    const auto data = bytes();
    std::FILE* file = std::fopen (path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite (data.data(), 1, data.size(), file) == data.size();
    // The file is closed first, even after a short write, and a failure while closing also makes
    // the result false.
    return std::fclose (file) == 0 && written;
}
