// Feeds arbitrary bytes to the instrument file reader: the bytes become an instrument file, which
// is loaded (answering every missing-sample question with nothing) and read for the instrument
// list. Voices then start on every zone once, so that preloads and streaming requests are used.

#include "instrument/MInstrument.h"
#include "platform/FileIO.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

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
        for (int note = 0; note < 128; note += 7)
            instrument.enqueueEvent (0x90, 0, note, 100, 0);

        float left[64], right[64];
        float* channels[] = { left, right };
        instrument.renderBlock (channels, 2, 64);
        instrument.stopAllVoices();
    }

    return 0;
}
