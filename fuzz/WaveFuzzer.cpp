// Feeds arbitrary bytes to the wave file reader: the bytes become a file, which is opened and read
// whole in both sample formats, then read again from a few positions.

#include "instrument/MWaveFile.h"
#include "platform/FileIO.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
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
    return 0;
}
