// Writes the instrument of the peer benchmark: one group, one zone over every key that maps a WAV
// file by its relative path, looped between the file's "smpl" loop points, played from memory
// (as 32-bit floats) with the four-point "High" interpolation and no effects, asking for 512
// voices. Then loads it as the player does and prints how many voices the player gives it, so that
// the benchmark compares only note counts that get one voice per note.
//
//   vantor_peer_instrument SAMPLE.wav OUT.kwt

#include "instrument/Enumerations.h"
#include "instrument/MInstrument.h"
#include "authoring/InstrumentWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: vantor_peer_instrument SAMPLE.wav OUT.kwt\n");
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

    const auto& metadata = reader->metadataValues;
    const auto length = (std::int64_t) reader->lengthInSamples;

    InstrumentWriter writer;
    writer.name = "Peer benchmark";
    writer.vendor = "Vantor bench";
    writer.settings.storedDiskStreaming = writer.settings.diskStreaming = 0;
    writer.settings.storedSampleStorage16 = writer.settings.sampleStorage16 = 0;
    writer.settings.storedPolyphony = writer.settings.polyphony = 512;
    writer.settings.interpolation = Interpolation::high;

    auto& group = writer.addGroup ("Sine");
    group.settings.active = 1;

    auto zone = InstrumentWriter::zoneSettings (length, 0, 127, metadata.getValue ("MidiUnityNote", "60").getIntValue());
    zone.playMode = PlayMode::loop;
    zone.loopStart = (std::uint64_t) metadata.getValue ("Loop0Start", "0").getLargeIntValue();
    zone.loopEnd = (std::uint64_t) metadata.getValue ("Loop0End", juce::String (length - 1)).getLargeIntValue();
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
