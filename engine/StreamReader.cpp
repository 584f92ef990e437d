#include "StreamReader.h"

#include "instrument/Enumerations.h"
#include "instrument/MSoundFile.h"
#include "instrument/MWaveFile.h"
#include "instrument/Zone.h"
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace
{
    std::atomic<std::uint64_t> blockFramesRead { 0 };
    std::atomic<int> keptOpenFiles { StreamReader::defaultKeptOpenFiles };

    std::int64_t readFrames (MSoundFile& source, std::int16_t* destination, std::int64_t numFrames)
    {
        return source.read16 (destination, numFrames);
    }

    std::int64_t readFrames (MSoundFile& source, float* destination, std::int64_t numFrames)
    {
        return source.readFloat (destination, numFrames);
    }

    /** Reads numFrames into destination; frames the source does not deliver are silent. */
    template <typename Sample>
    std::int64_t readOrSilence (MSoundFile& source, Sample* destination, std::int64_t numFrames, int channels)
    {
        const std::int64_t got = std::clamp<std::int64_t> (readFrames (source, destination, numFrames), 0, numFrames);
        std::fill (destination + got * channels, destination + numFrames * channels, Sample (0));
        return got;
    }

    float crossfaded (float value, float source, float w) { return value * (1.0f - w) + source * w; }

    std::int16_t crossfaded (std::int16_t value, float source, float w)
    {
        const float mixed = (float) value * (1.0f - w) + source * 32768.0f * w;
        return (std::int16_t) std::clamp (mixed, -32768.0f, 32767.0f);
    }

    /** The loop of a zone as a block read sees it, with the stretch before the loop end that
        fades into the crossfade material. */
    struct LoopShape
    {
        bool loops = false;
        std::int64_t start = 0, end = 0, length = 0;
        int materialFrames = 0;  // X, the crossfade length
        std::int64_t fadeFrames = 0; // min (loop length, X); 0 without a crossfade
        const float* material = nullptr;

        explicit LoopShape (const Zone& zone)
        {
            const auto& s = zone.settings;
            start = (std::int64_t) s.loopStart;
            end = (std::int64_t) s.loopEnd;
            length = end - start;
            loops = s.playMode == PlayMode::loop && length > 0;

            if (loops && zone.crossfadeSource != nullptr && zone.crossfadeMaterialFrames > 0)
            {
                materialFrames = std::min (zone.crossfadeMaterialFrames, StreamReader::maxCrossfadeFrames);
                fadeFrames = std::min<std::int64_t> (length, materialFrames);
                material = zone.crossfadeSource.get();
            }
        }

        /** Blends the frames of a stretch (file frames first .. first + count - 1, at out) that lie
            in the fade before the loop end. The weight of a frame depends only on its distance to
            the loop end, so a fade split over two blocks is the same fade. */
        template <typename Sample>
        void fade (Sample* out, std::int64_t first, std::int64_t count, int channels) const
        {
            if (fadeFrames == 0)
                return;

            const std::int64_t fadeStart = end - fadeFrames;
            const std::int64_t from = std::max (first, fadeStart);
            const std::int64_t to = std::min (first + count, end);

            for (std::int64_t q = from; q < to; ++q)
            {
                const std::int64_t i = q - fadeStart;
                const float w = (float) i / (float) fadeFrames;
                const float* source = material + (materialFrames - fadeFrames + i) * channels;
                Sample* frame = out + (q - first) * channels;

                for (int c = 0; c < channels; ++c)
                    frame[c] = crossfaded (frame[c], source[c], w);
            }
        }
    };

    template <typename Sample>
    std::uint64_t readBlockInto (Zone& zone, std::uint64_t frame, Sample* destination, int numFrames)
    {
        MSoundFile& source = *zone.sampleFile;
        const int channels = std::clamp (source.channelCount(), 1, 2);
        const LoopShape loop (zone);
        const auto blockFrames = (std::int64_t) numFrames;
        const auto start = (std::int64_t) frame;
        std::uint64_t next;

        source.reopen();
        source.seek (start);

        if (loop.loops && start <= loop.end && start + blockFrames > loop.end)
        {
            const std::int64_t head = loop.end - start;
            const std::int64_t repeats = (blockFrames - head) / loop.length;
            const std::int64_t rest = (blockFrames - head) % loop.length;
            Sample* out = destination;

            if (head > 0)
            {
                readOrSilence (source, out, head, channels);
                loop.fade (out, start, head, channels);
                out += head * channels;
            }

            // Every repetition of the loop is the same: read and fade it once, copy it after that.
            const Sample* firstRepeat = out;

            for (std::int64_t r = 0; r < repeats; ++r)
            {
                if (r == 0)
                {
                    source.seek (loop.start);
                    readOrSilence (source, out, loop.length, channels);
                    loop.fade (out, loop.start, loop.length, channels);
                }
                else
                {
                    std::memcpy (out, firstRepeat, (size_t) (loop.length * channels) * sizeof (Sample));
                }

                out += loop.length * channels;
            }

            source.seek (loop.start);
            std::int64_t got = 0;

            if (rest > 0)
            {
                got = readOrSilence (source, out, rest, channels);
                loop.fade (out, loop.start, rest, channels);
            }

            next = (std::uint64_t) (loop.start + got);
        }
        else
        {
            const std::int64_t got = readOrSilence (source, destination, blockFrames, channels);

            if (loop.loops)
                loop.fade (destination, start, blockFrames, channels);

            next = frame + (std::uint64_t) got;
        }

        // The file stays open for the zone's next block while few enough are; past that, it is
        // opened for each block.
        if (MWaveFile::openFileCount() > keptOpenFiles.load (std::memory_order_relaxed))
            source.close();
        zone.lastUseTime = platform::millisecondsNow();
        blockFramesRead.fetch_add ((std::uint64_t) numFrames, std::memory_order_relaxed);
        return next;
    }
    /** Whether the preload, read from sampleStart, reaches into the fade before the loop end or
        past the loop end, so that it differs from the file's plain frames. */
    bool reachesLoopEnd (const Zone& zone)
    {
        const LoopShape loop (zone);
        const auto preloadEnd = (std::int64_t) zone.settings.sampleStart + std::max (zone.preloadFrames, 1);
        return loop.loops && preloadEnd > loop.end - loop.fadeFrames;
    }

    /** One frame as a voice reads it from memory: the frame at `frame` clamped to the sample,
        silent before the sample's start; a mono frame gives both sides the same value. The
        source must be open. */
    void readStoredFrame (const Zone& zone, std::int64_t frame, float* leftRight)
    {
        MSoundFile& source = *zone.sampleFile;
        const std::int64_t last = source.lengthFrames() - 1;
        leftRight[0] = leftRight[1] = 0.0f;

        if (frame < 0 || last < 0 || ! source.seek (std::min (frame, last)))
            return;

        const bool stereo = source.channelCount() >= 2;

        if (zone.storage16)
        {
            std::int16_t values[2] {};
            if (readFrames (source, values, 1) == 1)
            {
                leftRight[0] = (float) values[0] * (1.0f / 32768.0f);
                leftRight[1] = (float) values[stereo ? 1 : 0] * (1.0f / 32768.0f);
            }
        }
        else
        {
            float values[2] {};
            if (readFrames (source, values, 1) == 1)
            {
                leftRight[0] = values[0];
                leftRight[1] = values[stereo ? 1 : 0];
            }
        }
    }

    /** Reads the zone's stored frames around the points that the stream joins. */
    void readEdgeFrames (Zone& zone)
    {
        MSoundFile& source = *zone.sampleFile;
        const auto& s = zone.settings;
        source.reopen();
        readStoredFrame (zone, (std::int64_t) s.sampleStart - 1, zone.frameBeforeStart);
        readStoredFrame (zone, (std::int64_t) s.loopStart - 1, zone.frameBeforeLoop);
        readStoredFrame (zone, (std::int64_t) s.loopEnd, zone.framesAfterLoop[0]);
        readStoredFrame (zone, (std::int64_t) s.loopEnd + 1, zone.framesAfterLoop[1]);
        source.close();
    }
} // namespace

bool StreamReader::fadesLoopEnds (const Zone& zone)
{
    return LoopShape (zone).fadeFrames > 0;
}

std::uint64_t StreamReader::framesRead()
{
    return blockFramesRead.load (std::memory_order_relaxed);
}

int StreamReader::crossfadeFrames (int loopCrossfade)
{
    switch (loopCrossfade)
    {
        case LoopCrossfade::none:       return 0;
        case LoopCrossfade::frames9600:  return 9600;
        case LoopCrossfade::frames48000: return 48000;
        default:                         return loopCrossfade > 0 ? 4800 : 0;
    }
}

std::uint64_t StreamReader::readBlock (Zone& zone, std::uint64_t frame, std::int16_t* destination, int numFrames)
{
    return readBlockInto (zone, frame, destination, numFrames);
}

std::uint64_t StreamReader::readBlock (Zone& zone, std::uint64_t frame, float* destination, int numFrames)
{
    return readBlockInto (zone, frame, destination, numFrames);
}

void StreamReader::prepareZone (Zone& zone)
{
    if (zone.sampleFile == nullptr)
        return;

    MSoundFile& source = *zone.sampleFile;
    auto& s = zone.settings;
    const auto length = (std::uint64_t) std::max<std::int64_t> (source.lengthFrames(), 1);

    if (s.sampleEnd >= length)
        s.sampleEnd = length - 1;
    if (s.sampleStart >= length)
        s.sampleStart = length - 1;
    if (s.sampleEnd == 0)
        s.sampleEnd = 1;
    if (s.sampleStart >= s.sampleEnd)
        s.sampleStart = s.sampleEnd - 1;
    if (s.loopEnd > s.sampleEnd)
        s.loopEnd = s.sampleEnd;
    if (s.loopStart < s.sampleStart)
        s.loopStart = s.sampleStart;
    if (s.loopEnd == 0)
        s.loopEnd = 1;
    if (s.loopStart >= s.loopEnd)
        s.loopStart = s.loopEnd - 1;

    zone.crossfadeSource.reset();
    zone.crossfadeMaterialFrames = 0;

    if (! zone.streamed)
        return;

    // The crossfade material comes first: the preload itself may already hold loop ends. A loop
    // that starts closer to the start of the sample than the crossfade length fades over the
    // frames the sample holds before it (none when it starts at frame 0) rather than into
    // silence.
    const auto fadeFrames = (int) std::min<std::uint64_t> ((std::uint64_t) crossfadeFrames (s.loopCrossfade), s.loopStart);

    if (fadeFrames > 0)
    {
        zone.crossfadeSource.reset (new (std::nothrow) float[(size_t) maxCrossfadeFrames * 2]());

        if (zone.crossfadeSource != nullptr)
        {
            const int channels = std::clamp (source.channelCount(), 1, 2);
            source.reopen();
            source.seek ((std::int64_t) s.loopStart - fadeFrames);
            readOrSilence (source, zone.crossfadeSource.get(), fadeFrames, channels);
            source.close();
            zone.crossfadeMaterialFrames = fadeFrames;
        }
    }

    // The preload read when the sample was attached serves as long as it holds the plain frames
    // from the same start that the points now ask for.
    const bool holdsPreload = zone.memoryFrames > 0 && (zone.int16Data != nullptr) == zone.storage16;
    if (holdsPreload && zone.preloadIsPlain && zone.preloadStartFrame == s.sampleStart && ! reachesLoopEnd (zone))
    {
        readEdgeFrames (zone);
        return;
    }

    readPreload (zone);
}

bool StreamReader::readPreload (Zone& zone)
{
    if (zone.sampleFile == nullptr)
        return false;

    const int preloadFrames = std::max (zone.preloadFrames, 1);
    const auto& s = zone.settings;
    zone.preloadIsPlain = false;

    // The block read writes every value (sample data or silence), so the memory is not zeroed
    // first.
    const int channels = std::clamp (zone.sampleFile->channelCount(), 1, 2);
    const auto numValues = (size_t) preloadFrames * (size_t) channels;
    zone.freeSampleMemory();

    if (zone.storage16)
        zone.int16Data.reset (new (std::nothrow) std::int16_t[numValues]);
    else
        zone.floatData.reset (new (std::nothrow) float[numValues]);

    if (zone.int16Data == nullptr && zone.floatData == nullptr)
        return false;

    zone.memoryFrames = preloadFrames;
    zone.memoryChannels = channels;

    if (zone.int16Data != nullptr)
        readBlock (zone, s.sampleStart, zone.int16Data.get(), preloadFrames);
    else
        readBlock (zone, s.sampleStart, zone.floatData.get(), preloadFrames);

    zone.preloadStartFrame = s.sampleStart;
    zone.preloadIsPlain = ! reachesLoopEnd (zone);
    readEdgeFrames (zone);
    return true;
}

void StreamReader::setKeptOpenFiles (int count)
{
    keptOpenFiles.store (std::max (count, 0), std::memory_order_relaxed);
}
