/*
 * Registers samples under a key and hands back the path a zone should store. A file goes through
 * addFile, which either refers to it in place or passes it to addDecoded; samples built in code go
 * through addGenerated. Both end in one of two ways: a producer kept in `embedded` for the
 * instrument writer to call later, or a wave file written at once by writeWave. The maps `entries`
 * and `bitsByZonePath` are filled after success, so a failed add leaves no entry behind.
 * addLoopContinued depends on an earlier addFile of the same source.
 */
#include "SampleLibrary.h"

#include "PcmWaveWriter.h"

#include "instrument/MWaveFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace
{
    // Decoding goes through a buffer of this many frames, so the planar copy stays small however
    // long the sample is.
    constexpr int decodeBlockFrames = 65536;

    juce::Result tooLong (const juce::File& source)
    {
        return juce::Result::fail (source.getFullPathName() + ": the sample is too long to import");
    }

    // Reads a file that the player's own wave reader opens. The frame buffer has to be sized
    // before readFloat, which writes straight into it.
    juce::Result readWholeWave (const juce::File& source, InstrumentWriter::Sample& sample)
    {
        MWaveFile wave;
        if (! wave.open (source.getFullPathName().toStdString(), nullptr, 0))
            return juce::Result::fail (source.getFullPathName() + ": cannot be read");

        sample.sampleRate = wave.sampleRate();
        sample.channels = wave.channelCount();
        sample.frames.assign ((size_t) wave.lengthFrames() * (size_t) sample.channels, 0.0f);
        wave.seek (0);
        wave.readFloat (sample.frames.data(), wave.lengthFrames());
        return juce::Result::ok();
    }

    // The caller owns the reader; null means that no registered format recognised the file.
    std::unique_ptr<juce::AudioFormatReader> openDecoder (const juce::File& source)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (source));
    }

    // Opens the source afresh, so it can run long after addDecoded looked at it. It makes no check
    // of channels or length itself and relies on the limits addDecoded has applied before the
    // allocation here.
    juce::Result decodeWhole (const juce::File& source, InstrumentWriter::Sample& sample)
    {
        auto reader = openDecoder (source);
        if (reader == nullptr)
            return juce::Result::fail (source.getFullPathName() + ": cannot be read");

        const int channels = (int) reader->numChannels;
        const auto length = reader->lengthInSamples;
        juce::AudioBuffer<float> block (channels, decodeBlockFrames);
        sample.sampleRate = (int) reader->sampleRate;
        sample.channels = channels;
        sample.frames.assign ((size_t) length * (size_t) channels, 0.0f);

        for (std::int64_t start = 0; start < length; start += decodeBlockFrames)
        {
            // The last block is shorter: 150000 frames are read as 65536, 65536 and 18928.
            const int count = (int) std::min<std::int64_t> (decodeBlockFrames, length - start);
            if (! reader->read (&block, 0, count, start, true, true))
                return juce::Result::fail (source.getFullPathName() + ": cannot be decoded");
            // The decoder delivers one array per channel, while a sample holds frames interleaved:
            // in stereo, frame 2 of channel 1 lands at index 5.
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < channels; ++c)
                    sample.frames[(size_t) (start + i) * (size_t) channels + (size_t) c] = block.getSample (c, i);
        }
        return juce::Result::ok();
    }
} // namespace

SampleLibrary::SampleLibrary (const juce::File& instrumentFolderToUse, const juce::File& samplesFolderToUse, bool embedSamples)
    : instrumentFolder (instrumentFolderToUse), samplesFolder (samplesFolderToUse), embed (embedSamples)
{
}

// A sample in /lib/a.wav used by an instrument in /out becomes "../lib/a.wav". Forward slashes
// keep the stored path the same on Windows and elsewhere.
std::string SampleLibrary::relativeToInstrument (const juce::File& file) const
{
    return file.getRelativePathFrom (instrumentFolder).replaceCharacter ('\\', '/').toStdString();
}

juce::Result SampleLibrary::addFile (const juce::File& source, const juce::String& name, std::string& zonePath, Info& info)
{
    // The prefix keeps files apart from the "made:" keys of addGenerated in the shared map. On a
    // repeated add the first name stands and the new one is ignored.
    const std::string key = "file:" + source.getFullPathName().toStdString();
    if (const auto found = entries.find (key); found != entries.end())
    {
        zonePath = found->second.zonePath;
        info = found->second.info;
        return juce::Result::ok();
    }

    if (! source.existsAsFile())
        return juce::Result::fail ("sample not found: " + source.getFullPathName());

    Entry entry;
    MWaveFile wave;
    // Two conditions lead to the direct route: the extension and a successful open. A wave file
    // the player's reader rejects falls through to addDecoded.
    if (source.hasFileExtension ("wav") && wave.open (source.getFullPathName().toStdString(), nullptr, 0))
    {
        if (wave.lengthFrames() * wave.channelCount() > maxValues)
            return tooLong (source);

        entry.info.lengthFrames = wave.lengthFrames();
        entry.info.channels = wave.channelCount();
        entry.info.sampleRate = wave.sampleRate();
        entry.info.bitsPerSample = wave.bytesPerSample() * 8;
        entry.info.hasLoop = wave.hasLoop();
        entry.info.loopStartFrame = wave.loopStartFrame();
        entry.info.loopLastFrame = wave.loopEndFrame();
        // Reading the byte as unsigned keeps a value above 127 from turning negative and passing
        // for the -1 that means no note.
        entry.info.unityNote = wave.hasUnityNote() ? (int) (std::uint8_t) wave.unityNote() : -1;
        wave.close();

        if (embed)
        {
            entry.zonePath = (name + ".wav").toStdString();
            // The source is captured by value and read again when the instrument is written, so
            // the file has to stay in place until then.
            embedded[entry.zonePath] = [source] (InstrumentWriter::Sample& sample) { return readWholeWave (source, sample); };
        }
        else
        {
            entry.zonePath = relativeToInstrument (source);
        }
    }
    else if (auto decoded = addDecoded (source, name, entry); decoded.failed())
    {
        return decoded;
    }

    entries[key] = entry;
    bitsByZonePath[entry.zonePath] = entry.info.bitsPerSample;
    zonePath = entry.zonePath;
    info = entry.info;
    return juce::Result::ok();
}

// Checks the source from its header data first and decodes afterwards, so an unusable file is
// refused before memory for its frames is taken. Fills entry.info and entry.zonePath; addFile does
// the registering.
juce::Result SampleLibrary::addDecoded (const juce::File& source, const juce::String& name, Entry& entry)
{
    auto reader = openDecoder (source);
    if (reader == nullptr)
        return juce::Result::fail (source.getFullPathName() + ": not a sample this importer reads (WAV, FLAC, Ogg Vorbis)");
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return juce::Result::fail (source.getFullPathName() + ": has " + juce::String (reader->numChannels)
                                   + " channels; the player plays one or two");
    if (reader->lengthInSamples < 1 || reader->sampleRate < 1000.0 || reader->sampleRate > 768000.0)
        return juce::Result::fail (source.getFullPathName() + ": holds no playable sample");
    // Comes after the channel check, so the product is at most twice the length. The limit allows
    // 134217728 mono or 67108864 stereo frames.
    if (reader->lengthInSamples * reader->numChannels > maxValues)
        return tooLong (source);

    Info& info = entry.info;
    info.lengthFrames = reader->lengthInSamples;
    info.channels = (int) reader->numChannels;
    info.sampleRate = (int) reader->sampleRate;
    // Output has two depths: 8-bit and 16-bit sources become 16 bits, while deeper or
    // floating-point ones become 24.
    info.bitsPerSample = reader->bitsPerSample > 16 || reader->usesFloatingPointData ? 24 : 16;

    const auto& metadata = reader->metadataValues;
    // The first loop is used and further loops in the metadata are ignored.
    if (metadata.getValue ("NumSampleLoops", "0").getIntValue() > 0)
    {
        info.hasLoop = true;
        info.loopStartFrame = metadata.getValue ("Loop0Start", "0").getLargeIntValue();
        info.loopLastFrame = metadata.getValue ("Loop0End", "0").getLargeIntValue();
    }
    if (metadata.containsKey ("MidiUnityNote"))
        info.unityNote = std::clamp (metadata.getValue ("MidiUnityNote", "60").getIntValue(), 0, 127);
    // Closes this reader before the producer opens its own; without embedding that happens just
    // below, in writeWave.
    reader.reset();

    const Producer producer = [source] (InstrumentWriter::Sample& sample) { return decodeWhole (source, sample); };
    if (embed)
    {
        entry.zonePath = (name + ".wav").toStdString();
        embedded[entry.zonePath] = producer;
        return juce::Result::ok();
    }

    return writeWave (name, info, producer, entry.zonePath);
}

// The key must identify the content completely: a second call with the same key returns the first
// path without running its producer. Info comes from the caller and has to match what the producer
// delivers, since nothing here compares them.
juce::Result SampleLibrary::addGenerated (const std::string& key, const juce::String& name, const Info& info,
                                          const Producer& producer, std::string& zonePath)
{
    const std::string fullKey = "made:" + key;
    if (const auto found = entries.find (fullKey); found != entries.end())
    {
        zonePath = found->second.zonePath;
        return juce::Result::ok();
    }

    Entry entry { {}, info };
    if (embed)
    {
        entry.zonePath = (name + ".wav").toStdString();
        embedded[entry.zonePath] = producer;
    }
    else if (auto written = writeWave (name, info, producer, entry.zonePath); written.failed())
    {
        return written;
    }

    entries[fullKey] = entry;
    bitsByZonePath[entry.zonePath] = entry.info.bitsPerSample;
    zonePath = entry.zonePath;
    return juce::Result::ok();
}

// Holds the whole sample in memory and writes it in one block. Rate and channels are taken from
// the produced sample, the bit depth from info. On an early return zonePath is untouched and the
// writer's temporary file is removed with it.
juce::Result SampleLibrary::writeWave (const juce::String& name, const Info& info, const Producer& producer, std::string& zonePath)
{
    InstrumentWriter::Sample sample;
    if (auto made = producer (sample); made.failed())
        return made;

    const juce::File target = samplesFolder.getChildFile (name + ".wav");
    PcmWaveWriter writer;
    if (auto opened = writer.open (target, sample.sampleRate, sample.channels, info.bitsPerSample > 16 ? 24 : 16); opened.failed())
        return opened;
    if (auto written = writer.write (sample.frames.data(), sample.lengthFrames()); written.failed())
        return written;
    if (auto finished = writer.finish(); finished.failed())
        return finished;

    zonePath = relativeToInstrument (target);
    return juce::Result::ok();
}

juce::Result SampleLibrary::addLoopContinued (const juce::File& source, const juce::String& name, std::int64_t loopStartFrame,
                                              std::string& zonePath)
{
    const auto found = entries.find ("file:" + source.getFullPathName().toStdString());
    if (found == entries.end())
        return juce::Result::fail (source.getFullPathName() + ": not added before");

    Info info = found->second.info;
    const std::int64_t length = info.lengthFrames;
    // With 1000 frames and a loop from 100 the tail is 8 and the copy has 1008 frames; a loop from
    // 995 has 5 frames to give, so the copy has 1005.
    const std::int64_t tail = std::min (loopContinuationFrames, length - loopStartFrame);
    // A start beyond the end shows as a tail of zero or less, but a negative start would still
    // give a positive tail and needs its own test.
    if (loopStartFrame < 0 || tail <= 0)
        return juce::Result::fail (source.getFullPathName() + ": the loop starts beyond the sample");
    info.lengthFrames = length + tail;

    const bool wave = source.hasFileExtension ("wav");
    const Producer producer = [source, wave, loopStartFrame, tail] (InstrumentWriter::Sample& sample) {
        auto read = wave ? readWholeWave (source, sample) : decodeWhole (source, sample);
        if (read.failed())
            return read;
        const auto channels = (size_t) sample.channels;
        sample.frames.reserve (sample.frames.size() + (size_t) tail * channels);
        // The tail never exceeds the frames from the loop start to the end, so the index stays
        // within the original frames while the vector grows.
        for (size_t i = 0; i < (size_t) tail * channels; ++i)
            sample.frames.push_back (sample.frames[(size_t) loopStartFrame * channels + i]);
        return juce::Result::ok();
    };
    // The loop start is part of both key and name, so regions that loop one file from different
    // frames get separate copies, such as "C4-loop100".
    return addGenerated ("loop:" + source.getFullPathName().toStdString() + "@" + std::to_string (loopStartFrame),
                         name + "-loop" + juce::String (loopStartFrame), info, producer, zonePath);
}

int SampleLibrary::bitsPerSample (const std::string& zonePath) const
{
    const auto found = bitsByZonePath.find (zonePath);
    return found != bitsByZonePath.end() ? found->second : 16;
}

// The callback keeps a pointer to this library, which must therefore outlive the writing of the
// instrument. An unknown path and a producer that fails both come back as false, without the
// reason.
void SampleLibrary::supplyTo (InstrumentWriter& writer) const
{
    if (! embed)
        return;

    writer.sampleSource = [this] (const std::string& zonePath, InstrumentWriter::Sample& sample) {
        const auto found = embedded.find (zonePath);
        return found != embedded.end() && found->second (sample).wasOk();
    };
}
