/*
 * Converts an SFZ file or SoundFont presets into instrument files on disk. run picks the route by
 * content first and extension second; each route lets its importer fill an InstrumentWriter, then
 * calls applySettings, which inspects the zones that import produced, and last writeInstrument.
 * The SampleLibrary made for a route must be the one applySettings receives, since it answers for
 * the sample widths and supplies the samples to the writer. Warnings and the Outcome are passed by
 * reference through the whole route and collect results as it goes.
 */
#include "InstrumentImport.h"

#include "ImportWarnings.h"
#include "SampleLibrary.h"
#include "SfzImporter.h"
#include "SfzParser.h"
#include "SoundFontFile.h"
#include "SoundFontImporter.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace
{
    constexpr int importedPolyphony = 64;

    void applySettings (InstrumentWriter& writer, const SampleLibrary& samples, const InstrumentImport::Options& options)
    {
        // One sample wider than 16 bits is enough to turn 16-bit storage off for the whole
        // instrument: widths of 16, 16 and 24 give sampleStorage16 = 0.
        bool wide = false;
        for (const auto& group : writer.groups)
            for (const auto& zone : group.zones)
                wide = wide || samples.bitsPerSample (zone.samplePath) > 16;

        auto& s = writer.settings;
        s.storedDiskStreaming = s.diskStreaming = options.streaming ? 1 : 0;
        s.storedPolyphony = s.polyphony = importedPolyphony;
        s.storedSampleStorage16 = s.sampleStorage16 = wide ? 0 : 1;
        writer.embedded = options.embed;
        if (options.name.isNotEmpty())
            writer.name = options.name.toStdString();
        samples.supplyTo (writer);
    }

    juce::Result writeInstrument (const InstrumentWriter& writer, const juce::File& output, InstrumentImport::Outcome& outcome)
    {
        // The instrument is written to a temporary file that replaces the output only once
        // complete, so a failed write leaves an earlier output as it was.
        juce::TemporaryFile temporary (output);
        if (! writer.writeTo (temporary.getFile().getFullPathName().toStdString()) || ! temporary.overwriteTargetFileWithTemporary())
            return juce::Result::fail (output.getFullPathName() + ": cannot be written");

        // Counts add up over calls, because the all-presets route writes several files into one
        // Outcome.
        outcome.written.push_back (output);
        for (const auto& group : writer.groups)
            outcome.numZones += (int) group.zones.size();
        return juce::Result::ok();
    }

    /** A SoundFont bank by its first bytes, whatever its name. */
    bool isSoundFont (const juce::File& file)
    {
        // A RIFF file carries its form type in bytes 8 to 11, after the tag and a four-byte size;
        // a file shorter than 12 bytes fails the read count and is no bank.
        juce::FileInputStream in (file);
        char head[12] = {};
        return in.openedOk() && in.read (head, 12) == 12 && std::memcmp (head, "RIFF", 4) == 0 && std::memcmp (head + 8, "sfbk", 4) == 0;
    }

    juce::File samplesFolderFor (const juce::File& output)
    {
        // Piano.kwt gets a folder Piano-samples beside it.
        return output.getSiblingFile (output.getFileNameWithoutExtension() + "-samples");
    }

    juce::Result importSfz (const InstrumentImport::Options& options, ImportWarnings& warnings, InstrumentImport::Outcome& outcome)
    {
        SfzImporter::Options sfz;
        sfz.source = options.input;
        sfz.root = options.root != juce::File() ? options.root : options.input.getParentDirectory();
        sfz.name = options.name;
        sfz.streaming = options.streaming;
        if (! SfzParser::liesInside (options.input, sfz.root))
            return juce::Result::fail (options.input.getFullPathName() + ": lies outside --root " + sfz.root.getFullPathName());

        SampleLibrary samples (options.output.getParentDirectory(), samplesFolderFor (options.output), options.embed);
        InstrumentWriter writer;
        if (auto imported = SfzImporter::import (sfz, samples, writer, warnings); imported.failed())
            return imported;

        applySettings (writer, samples, options);
        return writeInstrument (writer, options.output, outcome);
    }

    juce::String presetFileName (const SoundFontFile::Preset& preset, std::set<juce::String>& taken)
    {
        juce::String name;
        // Characters that some systems do not allow in file names, and control characters, become
        // underscores: "Pad/Warm" gives "Pad_Warm".
        for (const auto c : juce::String (preset.header.name).trim())
            name += juce::String ("/\\:*?\"<>|").containsChar (c) || c < 32 ? (juce::juce_wchar) '_' : c;
        // A leading dot would hide the file on Unix systems, so ".pad" becomes "Preset.pad".
        if (name.isEmpty() || name.startsWithChar ('.'))
            name = "Preset" + name;
        // Names are compared in lower case, as some file systems ignore case: after "Piano", a
        // preset "PIANO" at bank 0, program 5 becomes "PIANO (0-5)".
        if (! taken.insert (name.toLowerCase()).second)
        {
            name += " (" + juce::String (preset.header.bank) + "-" + juce::String (preset.header.program) + ")";
            taken.insert (name.toLowerCase());
        }
        return name;
    }

    juce::Result importSoundFont (const InstrumentImport::Options& options, ImportWarnings& warnings, InstrumentImport::Outcome& outcome)
    {
        SoundFontFile bank;
        auto stream = std::make_unique<juce::FileInputStream> (options.input);
        if (! stream->openedOk())
            return juce::Result::fail (options.input.getFullPathName() + ": cannot be read");
        if (auto opened = SoundFontFile::open (std::move (stream), options.input.getFullPathName(), bank); opened.failed())
            return opened;

        const auto inputName = options.input.getFullPathName();
        if (options.allPresetsFolder != juce::File())
        {
            const juce::File folder = options.allPresetsFolder;
            if (auto created = folder.createDirectory(); created.failed())
                return juce::Result::fail (folder.getFullPathName() + ": " + created.getErrorMessage());

            // One library and one samples folder serve all presets of the bank, so both are made
            // outside the loop.
            SampleLibrary samples (folder, folder.getChildFile ("samples"), options.embed);
            SoundFontImporter importer (bank, samples, warnings);
            std::set<juce::String> taken;
            for (size_t i = 0; i < bank.presets.size(); ++i)
            {
                InstrumentWriter writer;
                const auto& header = bank.presets[i].header;
                // A preset that cannot be imported costs a warning and a skip count, while a
                // failed write below ends the run and leaves the files already written in place.
                if (auto imported = importer.importPreset (i, writer); imported.failed())
                {
                    warnings.add ("preset " + std::to_string (header.bank) + ":" + std::to_string (header.program) + " \"" + header.name + "\"",
                                  "not written: " + imported.getErrorMessage().toStdString());
                    ++outcome.presetsSkipped;
                    continue;
                }
                // The name option is cleared in the copy, or each instrument would carry the same
                // name.
                InstrumentImport::Options perPreset = options;
                perPreset.name = {};
                applySettings (writer, samples, perPreset);
                if (auto written = writeInstrument (writer, folder.getChildFile (presetFileName (bank.presets[i], taken) + ".kwt"), outcome);
                    written.failed())
                    return written;
            }
            if (outcome.written.empty())
                return juce::Result::fail (inputName + ": no preset holds a playable zone");
            return juce::Result::ok();
        }

        // An index one past the end stands for no choice yet.
        size_t chosen = bank.presets.size();
        for (size_t i = 0; i < bank.presets.size(); ++i)
        {
            const auto& header = bank.presets[i].header;
            // With a bank number only an exact bank and program match counts, and the last match
            // wins. Without one the lowest pair is taken, bank before program, so 0:40 comes ahead
            // of 1:0.
            if (options.bank >= 0 ? (header.bank == options.bank && header.program == options.program)
                                  : (chosen == bank.presets.size()
                                     || std::make_pair (header.bank, header.program)
                                            < std::make_pair (bank.presets[chosen].header.bank, bank.presets[chosen].header.program)))
                chosen = i;
        }
        if (chosen == bank.presets.size())
            return juce::Result::fail (inputName + ": the bank has no preset " + juce::String (options.bank) + ":" + juce::String (options.program));

        SampleLibrary samples (options.output.getParentDirectory(), samplesFolderFor (options.output), options.embed);
        SoundFontImporter importer (bank, samples, warnings);
        InstrumentWriter writer;
        if (auto imported = importer.importPreset (chosen, writer); imported.failed())
            return juce::Result::fail (inputName + ": " + imported.getErrorMessage());
        applySettings (writer, samples, options);
        return writeInstrument (writer, options.output, outcome);
    }
} // namespace

juce::Result InstrumentImport::run (const Options& options, Outcome& outcome)
{
    // A reused Outcome starts empty, so that counts from an earlier run are not added to.
    outcome = Outcome();
    if (! options.input.existsAsFile())
        return juce::Result::fail (options.input.getFullPathName() + ": no such file");

    ImportWarnings warnings;
    juce::Result result = juce::Result::ok();
    // Content is tested before the extension, so a bank named .sfz is still read as a bank.
    if (isSoundFont (options.input))
        result = importSoundFont (options, warnings, outcome);
    else if (options.input.hasFileExtension ("sfz"))
    {
        if (options.allPresetsFolder != juce::File() || options.bank >= 0)
            return juce::Result::fail (options.input.getFullPathName() + ": --preset and --all-presets are for SoundFont banks");
        result = importSfz (options, warnings, outcome);
    }
    else if (options.input.hasFileExtension ("sf2;sf3"))
        result = importSoundFont (options, warnings, outcome);
    else
        return juce::Result::fail (options.input.getFullPathName() + ": not an SFZ (.sfz) or SoundFont (.sf2, .sf3) file");

    // Reached after a failed import too, so the warnings gathered up to the failure are still
    // reported.
    outcome.warnings = warnings.lines (options.input.getFullPathName().toStdString());
    return result;
}
