// Writes the instrument of the peer benchmark: one group, one zone over every key that maps a WAV
// file by its relative path, looped from LOOPSTART up to (not including) LOOPEND, played from memory
// (as 32-bit floats) with the four-point "High" interpolation and no effects, asking for 512
// voices. Then loads it as the player does and prints how many voices the player gives it, so that
// the benchmark compares only note counts that get one voice per note.
//
//   vantor_peer_instrument SAMPLE.wav OUT.kwt LOOPSTART LOOPEND UNITYNOTE

#include "instrument/Enumerations.h"
#include "instrument/MInstrument.h"
#include "authoring/InstrumentWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstdlib>

int main (int argc, char* argv[])
{
    if (argc != 6)
    {
        std::fprintf (stderr, "usage: vantor_peer_instrument SAMPLE.wav OUT.kwt LOOPSTART LOOPEND UNITYNOTE\n");
        return 1;
    }

    const juce::File sample = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (sample), true));
    if (reader == nullptr)
    {
        std::fprintf (stderr, "vantor_peer_instrument: %s: not a WAV file\n", sample.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto length = (std::int64_t) reader->lengthInSamples;
    const auto loopStart = std::strtoull (argv[3], nullptr, 10), loopEnd = std::strtoull (argv[4], nullptr, 10);
    const int unityNote = std::atoi (argv[5]);
    if (loopStart >= loopEnd || loopEnd > (std::uint64_t) length || unityNote < 0 || unityNote > 127)
    {
        std::fprintf (stderr, "vantor_peer_instrument: the loop %s-%s or the unity note %s does not fit the sample\n", argv[3],
                      argv[4], argv[5]);
        return 1;
    }

    InstrumentWriter writer;
    writer.name = "Peer benchmark";
    writer.vendor = "Vantor bench";
    writer.settings.storedDiskStreaming = writer.settings.diskStreaming = 0;
    writer.settings.storedSampleStorage16 = writer.settings.sampleStorage16 = 0;
    writer.settings.storedPolyphony = writer.settings.polyphony = 512;
    writer.settings.interpolation = Interpolation::high;

    auto& group = writer.addGroup ("Sine");
    group.settings.active = 1;

    auto zone = InstrumentWriter::zoneSettings (length, 0, 127, unityNote);
    zone.playMode = PlayMode::loop;
    zone.loopStart = loopStart;
    zone.loopEnd = loopEnd;
    zone.release = 10.0f;

    const auto relative = sample.getRelativePathFrom (output.getParentDirectory());
    writer.addZone (group, relative.toStdString(), zone);

    if (! writer.writeTo (output.getFullPathName().toStdString()))
    {
        std::fprintf (stderr, "vantor_peer_instrument: %s: cannot be written\n", output.getFullPathName().toRawUTF8());
        return 1;
    }

    MInstrument player;
    if (! player.load (output.getFullPathName().toStdString()))
    {
        std::fprintf (stderr, "vantor_peer_instrument: %s: the player cannot load it\n", output.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("voices %d\n", player.voiceCount());
    return 0;
}
