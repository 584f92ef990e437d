/*
 * Reads a SoundFont bank in two stages: the chunk layout and the preset, instrument and sample
 * records when it is opened, the audio later on request. open hands the stream to readRiff, which
 * notes where the sample data lies and passes the preset data to readRecords. A caller then gets a
 * sample's length and loop from spanOf, sizes its buffer by them and gives the same span to
 * readSample. The later calls move the position of the one stream and share buffers and a cache,
 * so calls on one object must not overlap.
 */
#include "SoundFontFile.h"

#include "ByteReader.h"

#include <algorithm>
#include <map>

namespace
{
    // The position is counted from the start of the file, so a reported fault can be found in a
    // hex editor.
    juce::Result malformed (const juce::String& fileName, const juce::String& reason, std::int64_t at)
    {
        return juce::Result::fail (fileName + ": not a valid SoundFont: " + reason + " (at byte " + juce::String (at) + ")");
    }

    // The size counts the body alone, without the 8 header bytes or the pad byte that follows an
    // odd-sized body.
    struct ChunkHeader
    {
        std::string id;
        std::uint32_t size = 0;
    };

    // Reads at the stream's current position and leaves it on the first byte of the body. Callers
    // rely on this to read the body without another seek.
    bool readChunkHeader (juce::InputStream& in, ChunkHeader& header)
    {
        std::uint8_t bytes[8];
        if (in.read (bytes, 8) != 8)
            return false;
        ByteReader reader (bytes, 8);
        return reader.fourCC (0, header.id) && reader.u32 (4, header.size);
    }

    // Cuts the chunk into records of Record::recordBytes and hands parse a slice holding exactly
    // one of them, so the offsets in the parse functions count from the record's start. A
    // remainder would be dropped by the division; readRecords has refused such chunks before.
    // Stops at the first record that fails, with the list already at full size.
    template <typename Record, typename Parse>
    bool parseRecords (const juce::MemoryBlock& chunk, std::vector<Record>& records, Parse parse)
    {
        const ByteReader reader (static_cast<const std::uint8_t*> (chunk.getData()), chunk.getSize());
        const size_t count = chunk.getSize() / Record::recordBytes;
        records.resize (count);
        for (size_t i = 0; i < count; ++i)
            if (! parse (reader.slice (i * Record::recordBytes, Record::recordBytes), records[i]))
                return false;
        return true;
    }

    /** Splits bags into zones: bags first .. next of each header, generators and modulator
        counts by the bags' indexes. False when an index runs backwards or out of its list. */
    bool buildZones (size_t firstBag, size_t endBag, const std::vector<SoundFontBag>& bags,
                     const std::vector<SoundFontGenerator>& generators, size_t numModulators,
                     std::vector<SoundFontFile::Zone>& zones)
    {
        // Bag endBag is read too, as the end mark of the last zone, so it must exist: hence >= and
        // not >. Equal indexes are valid and give no zones.
        if (firstBag > endBag || endBag >= bags.size())
            return false;
        for (size_t b = firstBag; b < endBag; ++b)
        {
            // A zone's generators run up to where the next bag's begin. Generator indexes 0, 3, 7
            // in three bags give two zones, with generators 0 to 2 and 3 to 6.
            const size_t g0 = bags[b].generatorIndex, g1 = bags[b + 1].generatorIndex;
            const size_t m0 = bags[b].modulatorIndex, m1 = bags[b + 1].modulatorIndex;
            if (g0 > g1 || g1 > generators.size() || m0 > m1 || m1 > numModulators)
                return false;
            SoundFontFile::Zone zone;
            zone.generators.assign (generators.begin() + (std::ptrdiff_t) g0, generators.begin() + (std::ptrdiff_t) g1);
            // Modulators are counted but not kept, so a caller can tell that a zone has some.
            zone.numModulators = (int) (m1 - m0);
            zones.push_back (std::move (zone));
        }
        return true;
    }
} // namespace

// Takes ownership of the stream and keeps it in result, as the sample data is read from it long
// after this call. The stream must stand at its start, since the first header is read without a
// seek.
juce::Result SoundFontFile::open (std::unique_ptr<juce::InputStream> stream, const juce::String& fileName, SoundFontFile& result)
{
    // Clears whatever an earlier bank left behind, since readRiff and readRecords append to the
    // lists and set offsets only for chunks they meet.
    result = SoundFontFile();
    if (stream == nullptr)
        return juce::Result::fail (fileName + ": cannot be read");
    result.input = std::move (stream);
    return result.readRiff (fileName);
}

juce::Result SoundFontFile::readRiff (const juce::String& fileName)
{
    juce::InputStream& in = *input;
    const std::int64_t fileSize = in.getTotalLength();

    ChunkHeader riff;
    std::uint8_t form[4] = {};
    if (! readChunkHeader (in, riff) || riff.id != "RIFF" || in.read (form, 4) != 4 || std::string ((const char*) form, 4) != "sfbk")
        return malformed (fileName, "no RIFF sfbk header", 0);

    // The RIFF size leaves out its own 8 header bytes. Taking the smaller of the two ends keeps
    // the walk inside the file when the size field claims more, and ignores bytes after the RIFF
    // chunk when it claims less.
    const std::int64_t riffEnd = std::min<std::int64_t> (8 + (std::int64_t) riff.size, fileSize);
    // The first list follows the 8-byte RIFF header and the 4-byte form type.
    std::int64_t position = 12;
    // -1 means that no pdta list has been met.
    std::int64_t pdtaStart = -1, pdtaEnd = -1;
    bool sdtaSeen = false;

    while (position + 8 <= riffEnd)
    {
        ChunkHeader list;
        in.setPosition (position);
        if (! readChunkHeader (in, list))
            return malformed (fileName, "a chunk header is cut short", position);
        const std::int64_t bodyStart = position + 8;
        // Computed in 64 bits: a 32-bit size near its maximum would wrap around when added and
        // pass the check below.
        const std::int64_t bodyEnd = bodyStart + (std::int64_t) list.size;
        if (bodyEnd > riffEnd)
            return malformed (fileName, "chunk \"" + juce::String (list.id) + "\" runs past the end of the file", position);

        std::uint8_t type[4] = {};
        // Chunks other than LIST, and lists of other types, are stepped over by their size. The
        // type takes the first 4 bytes of the body, which is why the loops below begin at
        // bodyStart + 4.
        if (list.id == "LIST" && list.size >= 4 && in.read (type, 4) == 4)
        {
            const std::string listType ((const char*) type, 4);
            if (listType == "sdta")
            {
                sdtaSeen = true;
                for (std::int64_t sub = bodyStart + 4; sub + 8 <= bodyEnd;)
                {
                    ChunkHeader chunk;
                    in.setPosition (sub);
                    if (! readChunkHeader (in, chunk) || sub + 8 + (std::int64_t) chunk.size > bodyEnd)
                        return malformed (fileName, "a sample data chunk runs past its list", sub);
                    // Clearing the lowest bit drops an odd last byte, as a point takes two: a size
                    // of 1001 becomes 1000, or 500 points.
                    if (chunk.id == "smpl")
                        smplOffset = sub + 8, smplBytes = chunk.size & ~std::int64_t (1);
                    else if (chunk.id == "sm24")
                        sm24Offset = sub + 8, sm24Bytes = chunk.size;
                    // Bodies are padded to an even length and the pad is not in the size: a chunk
                    // of 5 bytes moves sub by 8 + 5 + 1 = 14.
                    sub += 8 + (std::int64_t) chunk.size + (chunk.size & 1);
                }
            }
            else if (listType == "INFO")
            {
                for (std::int64_t sub = bodyStart + 4; sub + 8 <= bodyEnd;)
                {
                    ChunkHeader chunk;
                    in.setPosition (sub);
                    if (! readChunkHeader (in, chunk) || sub + 8 + (std::int64_t) chunk.size > bodyEnd)
                        return malformed (fileName, "an information chunk runs past its list", sub);
                    std::uint8_t version[4] = {};
                    // A bank without an ifil chunk is not refused; ifilMajor then keeps its
                    // initial value.
                    if (chunk.id == "ifil" && chunk.size >= 4 && in.read (version, 4) == 4)
                    {
                        const ByteReader reader (version, 4);
                        std::uint16_t major = 0, minor = 0;
                        reader.u16 (0, major);
                        reader.u16 (2, minor);
                        if (major > 3)
                            return juce::Result::fail (fileName + ": SoundFont version " + juce::String (major) + "." + juce::String (minor)
                                                       + " is not read by this importer (versions 2 and 3 are)");
                        ifilMajor = major;
                    }
                    sub += 8 + (std::int64_t) chunk.size + (chunk.size & 1);
                }
            }
            else if (listType == "pdta")
            {
                // Only the place is noted here. The records are read after the walk, so the lists
                // may come in any order.
                pdtaStart = bodyStart + 4;
                pdtaEnd = bodyEnd;
            }
        }
        position = bodyEnd + (list.size & 1);
    }

    // This can be judged only once the whole file has been walked. An smpl chunk that is empty or
    // holds a single byte counts as missing too.
    if (! sdtaSeen || smplBytes == 0)
        return malformed (fileName, "no sample data (\"smpl\" chunk)", position);
    if (pdtaStart < 0)
        return malformed (fileName, "no preset data (\"pdta\" list)", position);
    // The 24-bit extension holds one byte per point; any other size is not one.
    if (sm24Bytes < smplBytes / 2)
        sm24Bytes = 0;

    return readRecords (fileName, pdtaStart, pdtaEnd);
}

// Loads the known pdta chunks whole, checks their sizes, parses them into flat lists and then
// links headers to bags and bags to generators. The chunks may come in any order, since nothing is
// parsed before all of them are loaded.
juce::Result SoundFontFile::readRecords (const juce::String& fileName, std::int64_t pdtaStart, std::int64_t pdtaEnd)
{
    juce::InputStream& in = *input;
    // Serves both as the list of chunks that must be present and as their record sizes. The
    // modulator lists have a bare 10 because their records are counted and not parsed.
    static const std::map<std::string, size_t> recordSizes {
        { "phdr", SoundFontPresetHeader::recordBytes }, { "pbag", SoundFontBag::recordBytes }, { "pmod", 10 },
        { "pgen", SoundFontGenerator::recordBytes },    { "inst", SoundFontInstrumentHeader::recordBytes },
        { "ibag", SoundFontBag::recordBytes },          { "imod", 10 },
        { "igen", SoundFontGenerator::recordBytes },    { "shdr", SoundFontSampleHeader::recordBytes }
    };
    std::map<std::string, juce::MemoryBlock> chunks;
    std::map<std::string, std::int64_t> offsets;

    for (std::int64_t sub = pdtaStart; sub + 8 <= pdtaEnd;)
    {
        ChunkHeader chunk;
        in.setPosition (sub);
        if (! readChunkHeader (in, chunk) || sub + 8 + (std::int64_t) chunk.size > pdtaEnd)
            return malformed (fileName, "a preset data chunk runs past its list", sub);
        // Chunks with other names are skipped without an error.
        const auto known = recordSizes.find (chunk.id);
        if (known != recordSizes.end())
        {
            // Every list ends with a terminal record; the header lists need one real record before it.
            const bool headers = chunk.id == "phdr" || chunk.id == "inst" || chunk.id == "shdr";
            // For imod, 25 bytes fail here as 25 % 10 is 5. An empty chunk passes this test and is
            // caught by the next one.
            if (chunk.size % known->second != 0)
                return malformed (fileName, "chunk \"" + juce::String (chunk.id) + "\" is not a whole number of records", sub);
            if (chunk.size < (headers ? 2 : 1) * known->second)
                return malformed (fileName, "chunk \"" + juce::String (chunk.id) + "\" lacks its terminal record", sub);
            // Checked before the body is allocated and read into memory.
            if ((std::int64_t) chunk.size > maxRecordChunkBytes)
                return malformed (fileName, "chunk \"" + juce::String (chunk.id) + "\" is too large", sub);
            juce::MemoryBlock& body = chunks[chunk.id];
            body.setSize (chunk.size);
            if (in.read (body.getData(), (int) chunk.size) != (int) chunk.size)
                return malformed (fileName, "chunk \"" + juce::String (chunk.id) + "\" is cut short", sub);
            // Holds the position of the chunk's header, so the error positions below add 8 to
            // reach its records.
            offsets[chunk.id] = sub;
        }
        sub += 8 + (std::int64_t) chunk.size + (chunk.size & 1);
    }

    // Must come before the chunks are used: the [] lookups below would quietly create an empty
    // block for a missing one, and the code after them counts on the terminal records.
    for (const auto& [id, size] : recordSizes)
        if (chunks.count (id) == 0)
            return malformed (fileName, "the \"" + juce::String (id) + "\" chunk is missing", pdtaStart);

    std::vector<SoundFontPresetHeader> presetHeaders;
    std::vector<SoundFontInstrumentHeader> instrumentHeaders;
    std::vector<SoundFontBag> presetBags, instrumentBags;
    std::vector<SoundFontGenerator> presetGenerators, instrumentGenerators;

    auto parseBag = [] (const ByteReader& r, SoundFontBag& bag) { return r.u16 (0, bag.generatorIndex) && r.u16 (2, bag.modulatorIndex); };
    auto parseGenerator = [] (const ByteReader& r, SoundFontGenerator& g) { return r.u16 (0, g.operation) && r.u16 (2, g.amount); };

    // The && chain stops at the first list that fails. The sample headers go straight into the
    // member list, the others into locals that are needed only until the zones are built.
    const bool parsed =
        parseRecords (chunks["phdr"], presetHeaders, [] (const ByteReader& r, SoundFontPresetHeader& h) {
            return r.text (0, 20, h.name) && r.u16 (20, h.program) && r.u16 (22, h.bank) && r.u16 (24, h.bagIndex);
        })
        && parseRecords (chunks["inst"], instrumentHeaders, [] (const ByteReader& r, SoundFontInstrumentHeader& h) {
               return r.text (0, 20, h.name) && r.u16 (20, h.bagIndex);
           })
        && parseRecords (chunks["shdr"], samples, [] (const ByteReader& r, SoundFontSampleHeader& h) {
               std::uint8_t correction = 0;
               const bool ok = r.text (0, 20, h.name) && r.u32 (20, h.start) && r.u32 (24, h.end) && r.u32 (28, h.loopStart)
                               && r.u32 (32, h.loopEnd) && r.u32 (36, h.sampleRate) && r.u8 (40, h.originalPitch)
                               && r.u8 (41, correction) && r.u16 (42, h.link) && r.u16 (44, h.type);
               // The byte is read unsigned and then taken as signed: 251 becomes a correction of
               // -5.
               h.pitchCorrection = (std::int8_t) correction;
               return ok;
           })
        && parseRecords (chunks["pbag"], presetBags, parseBag) && parseRecords (chunks["ibag"], instrumentBags, parseBag)
        && parseRecords (chunks["pgen"], presetGenerators, parseGenerator)
        && parseRecords (chunks["igen"], instrumentGenerators, parseGenerator);
    if (! parsed)
        return malformed (fileName, "a record is cut short", pdtaStart);

    // The last record of each header list only marks where the one before it ends.
    const size_t numPresetModulators = chunks["pmod"].getSize() / 10, numInstrumentModulators = chunks["imod"].getSize() / 10;
    // The list cannot be empty here, because an shdr chunk of fewer than two records was refused
    // above.
    samples.pop_back();

    // Each header's zones end where the next header's begin. Bag indexes 0, 2, 5 in three records
    // give two instruments, with bags 0 to 1 and 2 to 4; the third record becomes no instrument.
    for (size_t i = 0; i + 1 < instrumentHeaders.size(); ++i)
    {
        Instrument instrument { instrumentHeaders[i], {} };
        if (! buildZones (instrumentHeaders[i].bagIndex, instrumentHeaders[i + 1].bagIndex, instrumentBags, instrumentGenerators,
                          numInstrumentModulators, instrument.zones))
            return malformed (fileName, "instrument \"" + juce::String (instrumentHeaders[i].name) + "\" has zone indexes out of order",
                              offsets["inst"] + 8 + (std::int64_t) (i * SoundFontInstrumentHeader::recordBytes));
        instruments.push_back (std::move (instrument));
    }

    // Presets are linked in the same way, through their own bag, generator and modulator lists.
    for (size_t i = 0; i + 1 < presetHeaders.size(); ++i)
    {
        Preset preset { presetHeaders[i], {} };
        if (! buildZones (presetHeaders[i].bagIndex, presetHeaders[i + 1].bagIndex, presetBags, presetGenerators, numPresetModulators,
                          preset.zones))
            return malformed (fileName, "preset \"" + juce::String (presetHeaders[i].name) + "\" has zone indexes out of order",
                              offsets["phdr"] + 8 + (std::int64_t) (i * SoundFontPresetHeader::recordBytes));
        presets.push_back (std::move (preset));
    }

    if (presets.empty())
        return malformed (fileName, "the bank holds no preset", offsets["phdr"]);
    return juce::Result::ok();
}

// Reads count points from point first on, scaled to -1 up to just below 1. Consecutive points land
// stride floats apart, so a stride of 2 fills one channel of an interleaved stereo buffer. When a
// later block fails, the earlier ones have already been written.
bool SoundFontFile::readPoints (std::int64_t first, std::int64_t count, float* destination, int stride)
{
    if (first < 0 || count < 0 || first + count > numPoints())
        return false;

    // Working in blocks bounds the buffers whatever the sample's length: 100000 points are read as
    // 65536 and then 34464.
    constexpr std::int64_t blockPoints = 1 << 16;
    for (std::int64_t done = 0; done < count;)
    {
        const auto n = std::min (blockPoints, count - done);
        pointBuffer.setSize ((size_t) n * 2);
        // A point takes two bytes here and one in the 24-bit extension, so point 10 lies at byte
        // 20 of smpl and at byte 10 of sm24.
        if (! input->setPosition (smplOffset + (first + done) * 2) || input->read (pointBuffer.getData(), (int) n * 2) != (int) n * 2)
            return false;

        const bool wide = sm24Bytes > 0;
        if (wide)
        {
            lowByteBuffer.setSize ((size_t) n);
            if (! input->setPosition (sm24Offset + first + done) || input->read (lowByteBuffer.getData(), (int) n) != (int) n)
                return false;
        }

        const ByteReader points (static_cast<const std::uint8_t*> (pointBuffer.getData()), (size_t) n * 2);
        // Without the extension this reader has length zero, and low stays 0 for each point.
        const ByteReader lowBytes (static_cast<const std::uint8_t*> (lowByteBuffer.getData()), wide ? (size_t) n : 0);
        for (std::int64_t i = 0; i < n; ++i)
        {
            std::int16_t high = 0;
            std::uint8_t low = 0;
            points.i16 ((size_t) i * 2, high);
            if (wide)
                lowBytes.u8 ((size_t) i, low);
            // Joins the upper 16 bits and the lower 8 into one 24-bit value and divides by 2^23.
            // High 16384 with low 0 gives 4194304 / 8388608 = 0.5. The low byte is unsigned and
            // adds upwards even to negative points: high -1 with low 255 gives -1. With low 0 the
            // result equals high / 32768.
            destination[(done + i) * stride] = (float) (high * 256 + low) / 8388608.0f;
        }
        done += n;
    }
    return true;
}

// For a compressed sample, start and end are byte offsets into the smpl chunk, not point numbers,
// so they are checked against smplBytes. Returns null when the range is empty, reversed, outside
// the chunk or too large, or when the bytes do not open as Ogg Vorbis.
std::unique_ptr<juce::AudioFormatReader> SoundFontFile::openCompressed (const SoundFontSampleHeader& header)
{
    const auto numBytes = (std::int64_t) header.end - (std::int64_t) header.start;
    if (numBytes <= 0 || (std::int64_t) header.end > smplBytes || numBytes > maxCompressedSampleBytes)
        return nullptr;

    // The reader works on its own copy in memory, so later seeks on the shared input do not
    // disturb it.
    juce::MemoryBlock stream ((size_t) numBytes);
    if (! input->setPosition (smplOffset + header.start) || input->read (stream.getData(), (int) numBytes) != (int) numBytes)
        return nullptr;

    juce::OggVorbisAudioFormat format;
    // The reader owns the memory stream; the true makes the format delete it when opening fails.
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (new juce::MemoryInputStream (std::move (stream)), true));
}

// Works out a sample's length and loop, with loop points counted from the sample's first frame.
// Only successes are cached, so a failing sample is examined again on each call. On failure span
// is left untouched, and the message names no file or sample, which the caller has to add.
juce::Result SoundFontFile::spanOf (size_t index, SampleSpan& span)
{
    if (const auto known = knownSpans.find (index); known != knownSpans.end())
    {
        span = known->second;
        return juce::Result::ok();
    }
    if (index >= samples.size())
        return juce::Result::fail ("names no sample");

    const auto& header = samples[index];
    constexpr std::uint16_t knownTypes = 0x0F | compressedSampleType | romSampleType;
    // Tested before the unknown bits, as romSampleType is among the known types and would pass
    // that test.
    if ((header.type & romSampleType) != 0)
        return juce::Result::fail ("the sample lives in a sound chip's memory");
    if ((header.type & ~knownTypes) != 0)
        return juce::Result::fail ("the sample's type " + juce::String::toHexString ((int) header.type) + " is not one this importer reads");

    SampleSpan result;
    result.compressed = (header.type & compressedSampleType) != 0;
    if (result.compressed)
    {
        // The header does not give a compressed sample's length in frames, so the stream has to be
        // opened to learn it.
        const auto reader = openCompressed (header);
        if (reader == nullptr)
            return juce::Result::fail ("the sample's compressed data is not an Ogg Vorbis stream that decodes");
        if (reader->numChannels != 1)
            return juce::Result::fail ("the sample's compressed stream holds " + juce::String (reader->numChannels) + " channels, not one");
        result.numFrames = reader->lengthInSamples;
        // Taken over as they stand: for compressed samples they already count frames from the
        // sample's start, and start itself is a byte offset that must not be subtracted.
        result.loopStart = header.loopStart;
        result.loopEnd = header.loopEnd;
    }
    else
    {
        // The end is exclusive, so it may equal numPoints(). Equal start and end pass and give a
        // sample of zero frames.
        if (header.end > numPoints() || header.end < header.start)
            return juce::Result::fail ("the sample lies outside the sample data");
        result.numFrames = (std::int64_t) header.end - (std::int64_t) header.start;
        // PCM loop points count from the start of the whole smpl chunk. With start 1000, end 5000
        // and a loop from 2000 to 4500, the span has 4000 frames and loops from 1000 to 3500. They
        // are not checked against the sample: a loop start of 900 would give -100, which is why
        // the subtraction is done in signed 64 bits.
        result.loopStart = (std::int64_t) header.loopStart - (std::int64_t) header.start;
        result.loopEnd = (std::int64_t) header.loopEnd - (std::int64_t) header.start;
    }

    knownSpans[index] = result;
    span = result;
    return juce::Result::ok();
}

// The span must be the one spanOf gave for this index, and destination needs room for
// span.numFrames values placed stride floats apart. After a failure destination may be partly
// filled.
bool SoundFontFile::readSample (size_t index, const SampleSpan& span, float* destination, int stride)
{
    if (index >= samples.size())
        return false;
    const auto& header = samples[index];
    if (! span.compressed)
        return readPoints (header.start, span.numFrames, destination, stride);

    const auto reader = openCompressed (header);
    // The stream is opened afresh, so its length is compared with the span again: the caller sized
    // destination by span.numFrames.
    if (reader == nullptr || reader->numChannels != 1 || reader->lengthInSamples != span.numFrames)
        return false;

    constexpr int blockFrames = 1 << 16;
    juce::AudioBuffer<float> block (1, blockFrames);
    for (std::int64_t done = 0; done < span.numFrames;)
    {
        const int n = (int) std::min<std::int64_t> (blockFrames, span.numFrames - done);
        // Fills the block from its start with n frames beginning at frame done of the stream. Only
        // the left channel is asked for, as the stream has one channel.
        if (! reader->read (&block, 0, n, done, true, false))
            return false;
        const float* values = block.getReadPointer (0);
        for (int i = 0; i < n; ++i)
            destination[(done + i) * stride] = values[i];
        done += n;
    }
    return true;
}
