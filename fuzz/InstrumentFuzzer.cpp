// Feeds arbitrary bytes to the instrument file reader: the bytes become an instrument file, which
// is loaded (answering every missing-sample question with nothing) and read for the instrument
// list. Voices then start on every zone once, so that preloads and streaming requests are used;
// the settings read must lie within their ranges and the blocks played hold finite samples only.

#include "FiniteOutput.h"
#include "instrument/MInstrument.h"
#include "platform/FileIO.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    struct SilentDelegate : KWTDelegate
    {
        bool loadProgress (float, const std::string&, const std::string&) override { return true; }
        void activeGroupsChanged() override {}
        void locateSample (const std::string&, char*) override {}
        void propertiesChanged() override {}
    };

    std::string inputPath()
    {
        static const std::string path = "/tmp/vantor-instrument-fuzz-" + std::to_string (getpid()) + ".kwt";
        return path;
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static SilentDelegate delegate;
    static MInstrument instrument;
    instrument.setDelegate (&delegate);

    std::FILE* file = platform::openFile (inputPath(), "wb");
    if (file == nullptr)
        return 0;

    std::fwrite (data, 1, size, file);
    std::fclose (file);

    std::string text;
    MInstrument::readHeader (inputPath(), true, text);

    if (instrument.load (inputPath()))
    {
        fuzzchecks::requireSettingsInRange (instrument);

        for (int note = 0; note < 128; note += 7)
            instrument.enqueueEvent (0x90, 0, note, 100 + note % 27, note);

        constexpr int channelCount = 4, blockSize = 128;
        std::vector<std::vector<float>> rendered (channelCount, std::vector<float> (blockSize));
        float* channels[channelCount];
        for (int c = 0; c < channelCount; ++c)
            channels[c] = rendered[(size_t) c].data();

        for (int block = 0; block < 4; ++block)
        {
            instrument.renderBlock (channels, channelCount, blockSize);
            fuzzchecks::requireFinite (rendered);
        }

        instrument.stopAllVoices();
    }

    return 0;
}
