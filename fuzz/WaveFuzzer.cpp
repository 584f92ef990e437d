// Feeds arbitrary bytes to the wave file reader: the bytes become a file, which is opened and read
// whole in both sample formats, then read again from a few positions. The file then becomes a
// zone's sample, a few notes are played on it, and every rendered sample must be finite.

#include "FiniteOutput.h"
#include "engine/StreamReader.h"
#include "instrument/MWaveFile.h"
#include "instrument/Zone.h"
#include "platform/FileIO.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/vantor-wave-fuzz-" + std::to_string (getpid()) + ".wav";

    std::FILE* file = platform::openFile (path, "wb");
    if (file == nullptr)
        return 0;

    std::fwrite (data, 1, size, file);
    std::fclose (file);

    MWaveFile wave;
    if (! wave.open (path, nullptr, 0))
        return 0;

    // The reads are bounded by what the file holds; keep the buffers to the file's size too.
    const std::int64_t frames = std::min<std::int64_t> (wave.lengthFrames(), (std::int64_t) size + 16);
    const auto values = (size_t) std::max<std::int64_t> (frames, 1) * (size_t) std::max (wave.channelCount(), 1);
    std::vector<std::int16_t> values16 (values);
    std::vector<float> valuesFloat (values);

    for (const std::int64_t start : { std::int64_t (0), frames / 2, frames - 1, wave.lengthFrames() + 5 })
    {
        wave.seek (start);
        wave.read16 (values16.data(), frames);
        wave.seek (start);
        wave.readFloat (valuesFloat.data(), frames);
    }

    wave.close();
    wave.reopen();

    static MInstrument& instrument = [] () -> MInstrument& {
        static MInstrument created;
        created.settings.diskStreaming = 0;
        created.rebuildVoices();
        return created;
    }();

    Group& group = *instrument.groupAt (0);
    auto zone = std::make_unique<Zone> (instrument, path, nullptr, 0);
    zone->settings.highKey = 127;
    zone->settings.highVelocity = 127;
    StreamReader::prepareZone (*zone);

    if (zone->loaded && group.addZone (std::move (zone)))
    {

        for (const int note : { 20, 60, 110 })
            instrument.enqueueEvent (0x90, 0, note, 90, note);

        constexpr int blockSize = 128;
        std::vector<std::vector<float>> rendered (2, std::vector<float> (blockSize));
        float* channels[] = { rendered[0].data(), rendered[1].data() };
        for (int block = 0; block < 3; ++block)
        {
            instrument.renderBlock (channels, 2, blockSize);
            fuzzchecks::requireFinite (rendered);
        }

        instrument.stopAllVoices();
    }

    group.removeAllZones();
    return 0;
}
