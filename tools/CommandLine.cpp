/*
 * Turns the argument list of the `vantor` program into a filled CommandLine, or into a one-line
 * failure. The first argument picks the command. One pass over the rest then sorts words into
 * positional file names and options, with the options accepted depending on the command. After the
 * pass, a switch checks how many files were given, turns them into absolute paths and tests the
 * rules that span several options. Values are checked for form and range while parsing; most files
 * are only named here, and their contents are not read.
 */
#include "CommandLine.h"

#include <cmath>

namespace
{
    /** Walks the arguments after the command, splitting "--name=value". */
    class Arguments
    {
    public:
        // Keeps a reference to the caller's array, so the array must outlive this object; parse()
        // passes its own parameter and starts at index 1, behind the command word.
        Arguments (const juce::StringArray& all, int first) : arguments (all), index (first) {}

        bool atEnd() const { return index >= arguments.size(); }

        // Moves the position on by one, so callers test atEnd() first.
        juce::String next()
        {
            return arguments[index++];
        }

        /** The value of an option: after "=", or the next argument. */
        juce::Result value (const juce::String& option, const juce::String& inlineValue, bool hasInline, juce::String& result)
        {
            // An inline value wins and leaves the next argument unread. Otherwise the next
            // argument is taken as it stands, even with a leading dash: "--tail -1" hands "-1" to
            // the range check instead of treating it as an option.
            if (hasInline)
                result = inlineValue;
            else if (! atEnd())
                result = next();
            else
                return juce::Result::fail (option + ": a value is missing");

            // An empty value is refused in both spellings, so "--name=" fails just as an empty
            // quoted argument does, and the code behind value() can rely on some text.
            return result.isNotEmpty() ? juce::Result::ok() : juce::Result::fail (option + ": the value is empty");
        }

    private:
        const juce::StringArray& arguments;
        int index;
    };

    // getChildFile() returns an absolute path unchanged and resolves a relative one against the
    // folder, so both kinds can be passed in.
    juce::File absolute (const juce::File& workingFolder, const juce::String& path)
    {
        return workingFolder.getChildFile (path);
    }

    bool parseNumber (const juce::String& text, double& result)
    {
        // The character test is needed because getDoubleValue() reads the number at the start of a
        // text and ignores what follows: without it "48k" would count as 48. It also keeps out
        // words such as "nan".
        const auto trimmed = text.trim();
        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.+-eE"))
            return false;

        // An exponent can still overflow: "1e999" passes the character test and becomes infinite,
        // which isfinite() turns into a failure. By then result has been written, so callers must
        // not use it when false is returned.
        result = trimmed.getDoubleValue();
        return std::isfinite (result);
    }

    // Reads a plain decimal number without a sign, so a successful result is zero or more and
    // callers need to test for negative values only where their own range starts higher.
    bool parseInteger (const juce::String& text, int& result)
    {
        const auto trimmed = text.trim();
        // Nine digits are at most 999999999, which fits a 32-bit int, so the conversion cannot
        // overflow. Leading zeros count towards the nine. On failure result stays untouched.
        if (trimmed.isEmpty() || trimmed.length() > 9 || ! trimmed.containsOnly ("0123456789"))
            return false;

        result = trimmed.getIntValue();
        return true;
    }
} // namespace

// The defaults and ranges in this text are typed by hand; a change to the initial values in
// CommandLine::Render has to be repeated here.
juce::String CommandLine::usage()
{
    return "usage:\n"
           "  vantor render INSTRUMENT.kwt SONG.mid -o OUT.wav [--rate HZ] [--block N] [--buses main|all]\n"
           "                [--format f32|s24|s16] [--tail SECONDS] [--samples DIR] [--plugin PATH]\n"
           "                [--state FILE] [--set \"PARAMETER=VALUE\"]... [--save-state FILE]\n"
           "  vantor render --state FILE SONG.mid -o OUT.wav [options as above]\n"
           "  vantor info INSTRUMENT.kwt [--json]\n"
           "  vantor demo [-o demo.wav] [--plugin PATH]\n"
           "  vantor snapshot INSTRUMENT.kwt -o panel.png [--scale 1|2]\n"
           "  vantor import INSTRUMENT.sfz -o OUT.kwt [--embed] [--streaming] [--name NAME] [--root DIR]\n"
           "  vantor import BANK.sf2|.sf3 -o OUT.kwt [--preset BANK:PROGRAM] [--embed] [--streaming] [--name NAME]\n"
           "  vantor import BANK.sf2|.sf3 --all-presets DIR [--embed] [--streaming]\n"
           "\n"
           "render   plays a MIDI file through the player and writes a WAV file: the stereo main bus,\n"
           "         or with --buses all the main bus and the fifteen auxiliary buses (32 channels).\n"
           "         Defaults: --rate 48000 --block 512 --buses main --format f32 --tail 2.\n"
           "         --samples DIR is where samples missing from the instrument's folders are looked\n"
           "         for; without it their zones stay silent and are listed. --plugin PATH renders\n"
           "         through a built VST3 bundle or VST2 module instead of the player in this program.\n"
           "         --state FILE starts from a state block saved by a host or by --save-state (it names\n"
           "         the instrument, unless INSTRUMENT.kwt is given too); --set \"Gain=-6 dB\" sets a\n"
           "         host parameter by its name, with its value as a host shows it (repeatable, applied\n"
           "         after the state); --save-state FILE writes the state that the render played.\n"
           "info     describes an instrument file: settings, groups, zones and their samples.\n"
           "demo     writes a demo instrument and song beside OUT (OUT.kwt, OUT.mid) and renders them\n"
           "         through the built VST3 plug-in.\n"
           "snapshot loads an instrument as a host would and writes its player panel, as the editor\n"
           "         shows it, to a PNG file; --scale 2 draws it at double resolution.\n"
           "import   makes an instrument file from an SFZ instrument or a SoundFont 2 or 3 preset (by default\n"
           "         the lowest BANK:PROGRAM), or one per preset into DIR. Samples the player cannot read\n"
           "         where they are go into OUT-samples/ (DIR/samples/), or into the file with --embed.\n"
           "         --streaming plays the samples from disk. SFZ paths must stay inside the file's folder,\n"
           "         or inside --root DIR. What cannot be carried over is listed, one line per kind.\n";
}

juce::Result CommandLine::parse (const juce::StringArray& arguments, const juce::File& workingFolder, CommandLine& result)
{
    // Clears whatever an earlier parse left in result. After a failure it may hold the options
    // read so far, so it is meant to be used only when parse() returns ok.
    result = CommandLine();

    if (arguments.isEmpty())
        return juce::Result::fail ("no command given");

    const juce::String command = arguments[0];
    if (command == "help" || command == "--help" || command == "-h")
    {
        result.command = Command::help;
        return juce::Result::ok();
    }

    // The command is settled before the loop because each option below is accepted or refused
    // according to it.
    if (command == "render")
        result.command = Command::render;
    else if (command == "info")
        result.command = Command::info;
    else if (command == "demo")
        result.command = Command::demo;
    else if (command == "import")
        result.command = Command::import;
    else if (command == "snapshot")
        result.command = Command::snapshot;
    else
        return juce::Result::fail ("unknown command \"" + command + "\"");

    Arguments args (arguments, 1);
    juce::StringArray positional;
    // Tells an output named by the user from one left at its default; the checks after the loop
    // depend on it.
    bool outputGiven = false;

    while (! args.atEnd())
    {
        const juce::String argument = args.next();

        // Asking for help ends parsing at once, without the checks on files and output below. An
        // error in an earlier argument is still returned first, and a "--help" that follows an
        // option expecting a value is taken as that value.
        if (argument == "--help" || argument == "-h")
        {
            result.command = Command::help;
            return juce::Result::ok();
        }

        // A lone "-" counts as a file name, not as an option.
        if (! argument.startsWith ("-") || argument == "-")
        {
            positional.add (argument);
            continue;
        }

        // Only long options are split, and only at the first "=". "--set=Gain=-6 dB" gives the
        // option "--set" and the value "Gain=-6 dB", while "-o=x" stays whole and ends as an
        // unknown option.
        const bool hasInline = argument.startsWith ("--") && argument.containsChar ('=');
        const juce::String option = hasInline ? argument.upToFirstOccurrenceOf ("=", false, false) : argument;
        const juce::String inlineValue = hasInline ? argument.fromFirstOccurrenceOf ("=", false, false) : juce::String();
        const bool renders = result.command == Command::render;
        const bool demos = result.command == Command::demo;
        juce::String value;

        // A switch takes no value: "--json=1" does not match here, falls through to the takesValue
        // test and is reported as unknown.
        if (option == "--json" && result.command == Command::info && ! hasInline)
        {
            result.info.json = true;
            continue;
        }

        const bool imports = result.command == Command::import;
        if (imports && (option == "--embed" || option == "--streaming") && ! hasInline)
        {
            (option == "--embed" ? result.import.embed : result.import.streaming) = true;
            continue;
        }

        // The options of import are handled completely in this block and leave it by continue, so
        // the chain further down deals with render and demo alone.
        if (imports && juce::StringArray ({ "-o", "--output", "--name", "--preset", "--all-presets", "--root" }).contains (option))
        {
            if (auto got = args.value (option, inlineValue, hasInline, value); got.failed())
                return got;

            if (option == "-o" || option == "--output")
            {
                result.import.output = absolute (workingFolder, value);
                outputGiven = true;
            }
            else if (option == "--name")
                result.import.name = value;
            else if (option == "--all-presets")
                result.import.allPresetsFolder = absolute (workingFolder, value);
            else if (option == "--root")
            {
                result.import.root = absolute (workingFolder, value);
                // The folder must exist already at this point; a wrong root is reported here and
                // not in the middle of an import.
                if (! result.import.root.isDirectory())
                    return juce::Result::fail (result.import.root.getFullPathName() + ": --root names no folder");
            }
            else
            {
                int bank = 0, program = 0;
                // Splits at the first colon: "0:5" gives bank 0 and program 5. Text without a
                // colon comes back whole from upToFirstOccurrenceOf(), so "5" would pass as a bank
                // and needs the separate test for ":". "0:128" fails on the program range.
                if (! parseInteger (value.upToFirstOccurrenceOf (":", false, false), bank) || ! value.containsChar (':')
                    || ! parseInteger (value.fromFirstOccurrenceOf (":", false, false), program) || bank > 16383 || program > 127)
                    return juce::Result::fail ("--preset: expects BANK:PROGRAM (0 to 16383 : 0 to 127), not \"" + value + "\"");
                result.import.bank = bank;
                result.import.program = program;
            }
            continue;
        }

        if (result.command == Command::snapshot && juce::StringArray ({ "-o", "--output", "--scale" }).contains (option))
        {
            if (auto got = args.value (option, inlineValue, hasInline, value); got.failed())
                return got;

            if (option == "--scale")
            {
                // Compares the text itself, so "2.0" and "02" are refused although they would
                // convert to an accepted number.
                if (value != "1" && value != "2")
                    return juce::Result::fail ("--scale: expects 1 or 2, not \"" + value + "\"");
                result.snapshot.scale = value.getIntValue();
            }
            else
            {
                result.snapshot.output = absolute (workingFolder, value);
                outputGiven = true;
            }
            continue;
        }

        // The output and plug-in options belong to render and demo, the others in the list to
        // render alone.
        const bool takesValue = ((option == "-o" || option == "--output" || option == "--plugin") && (renders || demos))
                                || (renders && juce::StringArray ({ "--rate", "--block", "--buses", "--format", "--tail", "--samples", "--state",
                                                                    "--save-state", "--set" }).contains (option));
        // Tested before a value is read, so an unknown option is named in the message and not
        // reported as one whose value is missing.
        if (! takesValue)
            return juce::Result::fail ("unknown option \"" + option + "\" for " + command);

        if (auto got = args.value (option, inlineValue, hasInline, value); got.failed())
            return got;

        if (option == "-o" || option == "--output")
        {
            (renders ? result.render.output : result.demo.output) = absolute (workingFolder, value);
            outputGiven = true;
        }
        else if (option == "--plugin")
        {
            (renders ? result.render.plugin : result.demo.plugin) = absolute (workingFolder, value);
        }
        else if (option == "--rate")
        {
            double rate = 0.0;
            // The comparison with floor() demands a whole number however it is written: "48e3"
            // passes as 48000, "44100.5" does not. The message spells out the limits as text, so
            // it must follow a change of the two constants.
            if (! parseNumber (value, rate) || rate < minimumSampleRate || rate > maximumSampleRate || rate != std::floor (rate))
                return juce::Result::fail ("--rate: expects a whole number of Hz from 8000 to 384000, not \"" + value + "\"");
            result.render.sampleRate = rate;
        }
        else if (option == "--block")
        {
            int block = 0;
            if (! parseInteger (value, block) || block < 1 || block > maximumBlockSize)
                return juce::Result::fail ("--block: expects a block size from 1 to " + juce::String (maximumBlockSize)
                                           + " samples, not \"" + value + "\"");
            result.render.blockSize = block;
        }
        else if (option == "--buses")
        {
            if (value != "main" && value != "all")
                return juce::Result::fail ("--buses: expects main or all, not \"" + value + "\"");
            result.render.allBuses = value == "all";
        }
        else if (option == "--format")
        {
            if (! WavOutput::parseFormat (value, result.render.format))
                return juce::Result::fail ("--format: expects f32, s24 or s16, not \"" + value + "\"");
        }
        else if (option == "--tail")
        {
            double tail = 0.0;
            // The limit in the message is typed text as well and must match maximumTailSeconds.
            if (! parseNumber (value, tail) || tail < 0.0 || tail > maximumTailSeconds)
                return juce::Result::fail ("--tail: expects seconds from 0 to 3600, not \"" + value + "\"");
            result.render.tailSeconds = tail;
        }
        else if (option == "--state")
        {
            // Whether the file exists and holds a state block is tested when the render starts,
            // not here.
            result.render.state = absolute (workingFolder, value);
        }
        else if (option == "--save-state")
        {
            result.render.saveState = absolute (workingFolder, value);
        }
        else if (option == "--set")
        {
            // Checks only the shape, with something on both sides of the first "=". "Gain=" fails
            // here; whether a parameter of that name exists is known only once the player has been
            // set up.
            if (! value.containsChar ('=') || value.upToFirstOccurrenceOf ("=", false, false).trim().isEmpty()
                || value.fromFirstOccurrenceOf ("=", false, false).trim().isEmpty())
                return juce::Result::fail ("--set: expects \"PARAMETER NAME=VALUE\", not \"" + value + "\"");
            // Settings are collected in the order given and duplicates are kept, so for a name
            // given twice the later value is applied last.
            result.render.parameterSettings.add (value);
        }
        else if (option == "--samples")
        {
            const juce::File folder = absolute (workingFolder, value);
            if (! folder.isDirectory())
                return juce::Result::fail (folder.getFullPathName() + ": --samples names no folder");
            result.render.samplesFolder = folder;
        }
    }

    // The file names are counted after the loop, so options and files may be mixed in any order.
    switch (result.command)
    {
        case Command::render:
            // Two files are the instrument and the song. One file is enough with --state, because
            // the state names the instrument; that file is then the song and render.instrument
            // stays empty.
            if (positional.size() != 2 && ! (positional.size() == 1 && result.render.state != juce::File()))
                return juce::Result::fail ("render expects an instrument file and a MIDI file");
            if (! outputGiven)
                return juce::Result::fail ("render needs an output file: -o OUT.wav");
            if (positional.size() == 2)
                result.render.instrument = absolute (workingFolder, positional[0]);
            // The song is the last file in both forms: index 1 of two, index 0 of one.
            result.render.song = absolute (workingFolder, positional[positional.size() - 1]);
            break;

        case Command::info:
            if (positional.size() != 1)
                return juce::Result::fail ("info expects one instrument file");
            result.info.instrument = absolute (workingFolder, positional[0]);
            break;

        case Command::demo:
            if (! positional.isEmpty())
                return juce::Result::fail ("demo takes no file names; use -o OUT.wav");
            // Without -o the demo goes to demo.wav in the working folder, so result.demo.output is
            // set in either case.
            if (! outputGiven)
                result.demo.output = workingFolder.getChildFile ("demo.wav");
            break;

        case Command::import:
            if (positional.size() != 1)
                return juce::Result::fail ("import expects one SFZ or SoundFont file");
            result.import.input = absolute (workingFolder, positional[0]);
            // The two sides are equal when both targets are given or when neither is, so this one
            // comparison demands exactly one of them.
            if (outputGiven == (result.import.allPresetsFolder != juce::File()))
                return juce::Result::fail ("import needs either an output file (-o OUT.kwt) or --all-presets DIR");
            // A bank of zero or more is taken as the sign that --preset was given; parseInteger()
            // never yields a negative one.
            if (result.import.allPresetsFolder != juce::File() && result.import.bank >= 0)
                return juce::Result::fail ("import takes --preset or --all-presets, not both");
            // Applies to a single output file; with --all-presets a folder is named and there is
            // no extension to test.
            if (outputGiven && ! result.import.output.hasFileExtension ("kwt"))
                return juce::Result::fail (result.import.output.getFullPathName() + ": the output must be named .kwt");
            break;

        case Command::snapshot:
            if (positional.size() != 1)
                return juce::Result::fail ("snapshot expects one instrument file");
            if (! outputGiven)
                return juce::Result::fail ("snapshot needs an output file: -o panel.png");
            result.snapshot.instrument = absolute (workingFolder, positional[0]);
            break;

        // Both ways of asking for help return before this switch; the case is listed so that the
        // switch names each command.
        case Command::help:
            break;
    }

    return juce::Result::ok();
}
