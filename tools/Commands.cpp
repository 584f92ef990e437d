/*
 * Carries out the parsed commands, each returning 0 on success or 1 after printing one error line
 * to stderr. The commands that need a player (render, demo, snapshot) first create a private home,
 * then switch off windows and logging, and only then start the JUCE framework. Render and demo
 * share renderSong(), which takes a request from input checks through loading and parameter
 * settings to the finished WAV file; demo merely writes its own instrument and song first.
 * Snapshot loads an instrument into a player in this process and draws its panel. Info and import
 * work on files without a player.
 */
#include "Commands.h"

#include "DemoContent.h"
#include "HostedPluginPlayer.h"
#include "InProcessPlayer.h"
#include "InstrumentReport.h"
#include "InstrumentSummary.h"
#include "MidiSchedule.h"
#include "PlayerState.h"
#include "PrivateHome.h"
#include "ProgressBar.h"
#include "RenderJob.h"
#include "SongPlayHead.h"
#include "WavOutput.h"
#include "engine/MDSVoice.h"
#include "platform/FileIO.h"
#include "processor/CDUN.h"
#include "processor/DesktopUserInteraction.h"
#include "ui/CPlayerGUI.h"
#include "ui/PanelBinding.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Polled through the progress callback in renderSong(), which answers false once this is true. It
// is atomic so that it can be set outside the rendering code.
std::atomic<bool> Commands::interrupted { false };

namespace
{
    // Five minutes, the limit handed to the player both when a state is restored and when snapshot
    // loads an instrument.
    constexpr int loadTimeoutMs = 300000;

    // Returns the exit code 1, so a command can report and leave in one statement.
    int fail (const juce::String& message)
    {
        std::fprintf (stderr, "vantor: %s\n", message.toRawUTF8());
        return 1;
    }

    /** A render asks nobody anything: the player, in this process or hosted from a plug-in
        binary, declines its questions instead of opening a window and waiting for an answer. */
    void withoutWindows()
    {
#if defined(_WIN32)
        _putenv_s (DesktopUserInteraction::unattendedVariable, "1");
#else
        // The environment belongs to the whole process and stays changed. This therefore has to
        // run before the framework starts, since the display variables are what it would use to
        // find a screen.
        setenv (DesktopUserInteraction::unattendedVariable, "1", 1);
        unsetenv ("DISPLAY");
        unsetenv ("WAYLAND_DISPLAY");
#endif
    }

    /** The framework's plug-in hosting reports its steps through the logger; a render prints
        nothing but errors. */
    struct QuietLogger : juce::Logger
    {
        // JUCE does not own the current logger, so the destructor has to unregister it; otherwise
        // the framework would keep a pointer to a dead object. The commands create it ahead of the
        // framework initialiser, so it is destroyed after it and also swallows messages from
        // shutdown.
        QuietLogger() { juce::Logger::setCurrentLogger (this); }
        ~QuietLogger() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String&) override {}
    };

    // Flushes at once, so the text does not wait in the buffer while later output goes to stderr.
    void say (const juce::String& text)
    {
        std::fputs (text.toRawUTF8(), stdout);
        std::fflush (stdout);
    }

    /** Prints what the panel would show in a message box, as a warning. */
    struct PrintedMessages : UserInteraction
    {
        // Answers straight away with an empty path, so code waiting for a choice gets its callback
        // and nothing blocks.
        void chooseFolder (const juce::String&, const juce::File&, std::function<void (const juce::String&)> onChosen) override { onChosen ({}); }
        void showMessage (const juce::String& title, const juce::String& text) override
        {
            std::fprintf (stderr, "vantor: warning: %s: %s\n", title.toRawUTF8(), text.toRawUTF8());
        }
        void showInformation (const juce::String&, const juce::String&, juce::Colour, juce::Colour) override {}
    };

    // What renderSong() needs from its caller. The home is borrowed, not owned, and is
    // dereferenced when a samples folder is given, so it must be set by then.
    struct RenderRequest
    {
        CommandLine::Render options;
        InProcessPlayer::Identity identity;
        const PrivateHome* home = nullptr;
    };

    // Three hours, 10800 seconds; the limit applies to the song itself, without the tail.
    constexpr int maximumSongSeconds = 3 * 3600;
    constexpr juce::int64 largestStateBytes = 64 * 1024 * 1024;

    /** The block of a --state file, with the instrument given on the command line (if any) in
        place of the one it names. */
    juce::Result readState (const CommandLine::Render& options, juce::MemoryBlock& state)
    {
        const juce::File& file = options.state;
        const juce::String path = file.getFullPathName();
        if (! file.existsAsFile())
            return juce::Result::fail (path + ": no such state file");
        if (! platform::isRegularFile (path.toStdString()))
            return juce::Result::fail (path + ": is not a regular file (a pipe or a device), not a state file");
        // The size is compared before loading, so a huge file named by mistake is not read into
        // memory. The limit is 64 MiB.
        if (file.getSize() > largestStateBytes)
            return juce::Result::fail (path + ": too large for a state block of this player");
        if (! file.loadFileAsData (state))
            return juce::Result::fail (path + ": cannot read the state file");
        // The path in the block itself is tested before a command-line instrument replaces it, so
        // a file that is no state block is refused even when the instrument is given separately.
        if (! juce::File::isAbsolutePath (PlayerState::instrumentPathOf (state)))
            return juce::Result::fail (path + ": not a state block of this player (it does not start with an instrument path)");

        if (options.instrument != juce::File())
            state = PlayerState::withInstrument (state, options.instrument);
        return juce::Result::ok();
    }

    /** Sets each "NAME=VALUE" on the host parameter of that name, the value read as the
        parameter's own text ("-6 dB", "250 ms", "On", a choice's name). */
    juce::Result setParameters (juce::AudioProcessor& processor, const juce::StringArray& settings)
    {
        // Settings are applied in order and the first bad one ends the loop; those before it
        // remain set. It has to run after the state is restored, or the state would replace the
        // values set here.
        for (const auto& setting : settings)
        {
            const juce::String name = setting.upToFirstOccurrenceOf ("=", false, false).trim();
            const juce::String text = setting.fromFirstOccurrenceOf ("=", false, false).trim();

            juce::AudioProcessorParameter* parameter = nullptr;
            // Takes the first parameter whose name matches without regard to case, so "gain" finds
            // "Gain". The 1024 is the longest name asked for.
            for (auto* candidate : processor.getParameters())
                if (candidate->getName (1024).equalsIgnoreCase (name))
                {
                    parameter = candidate;
                    break;
                }
            if (parameter == nullptr)
                return juce::Result::fail ("--set: the player has no parameter named \"" + name + "\"");

            // Text that names no value leaves a parameter where it stands: read from both ends of
            // the range, such text gives two values, while a value gives the same one twice.
            const float before = parameter->getValue();
            parameter->setValue (0.0f);
            const float fromBottom = parameter->getValueForText (text);
            parameter->setValue (1.0f);
            const float fromTop = parameter->getValueForText (text);
            // Puts the original value back before the verdict, so a refused text leaves the
            // parameter unchanged and the error message shows its real current value.
            parameter->setValue (before);
            // If a text is not understood and the current value comes back, the results are 0 and
            // 1 and their difference of 1 is far above the limit. A real value gives the same
            // number twice; the small tolerance allows for float rounding.
            if (std::abs (fromBottom - fromTop) > 1.0e-6f)
                return juce::Result::fail ("--set: \"" + text + "\" is not a value of \"" + name + "\" (it shows values as \""
                                           + parameter->getCurrentValueAsText() + "\")");
            parameter->setValueNotifyingHost (fromBottom);
        }
        return juce::Result::ok();
    }

    /** Writes the block to file, replacing a regular file whole or refusing anything else. */
    juce::Result writeState (const juce::File& file, const juce::MemoryBlock& state)
    {
        const juce::String path = file.getFullPathName();
        // Tested first because exists() follows links: one whose target is missing would look like
        // a free name to the next check.
        if (file.isSymbolicLink())
            return juce::Result::fail (path + ": is a symbolic link; name the file itself");
        if (file.exists() && ! platform::isRegularFile (path.toStdString()))
            return juce::Result::fail (path + ": is not a regular file");
        // The temporary file is created in the same folder as its target, so the folder must be
        // there.
        if (! file.getParentDirectory().isDirectory())
            return juce::Result::fail (path + ": the folder does not exist");

        // The block is written completely under another name and only then takes the place of the
        // target, so a failed write leaves the old state file as it was. The destructor removes a
        // leftover temporary file.
        juce::TemporaryFile written (file, juce::TemporaryFile::useHiddenFile);
        if (! written.getFile().replaceWithData (state.getData(), state.getSize()) || ! written.overwriteTargetFileWithTemporary())
            return juce::Result::fail (path + ": cannot write the state here");
        return juce::Result::ok();
    }

    // Filled in while renderSong() runs, seconds last of all, so it is complete only after a
    // success.
    struct RenderOutcome
    {
        juce::String player;
        double seconds = 0.0;
        int channels = 0;
    };

    /** Checks the inputs and the output folder, sets the player up, loads the instrument through
        a state block and renders; the failure is one line naming the file. */
    juce::Result renderSong (const RenderRequest& request, RenderOutcome& outcome)
    {
        // A copy, because the instrument may be replaced by the one named in the state.
        auto options = request.options;

        juce::MemoryBlock state;
        if (options.state != juce::File())
        {
            if (auto read = readState (options, state); read.failed())
                return read;
            // Read back from the block after readState() has put in a command-line instrument, so
            // the summary below describes the same file that the player will load.
            options.instrument = juce::File (PlayerState::instrumentPathOf (state));
        }
        else
        {
            // Without --state a block naming the instrument is made, so both cases load through
            // the same restoreState() call.
            state = PlayerState::naming (options.instrument);
        }

        InstrumentSummary summary;
        if (auto read = InstrumentSummary::read (options.instrument, summary); read.failed())
            return read;
        // Looked up early, but the missing samples are printed only after loading has succeeded.
        summary.locateSamples (options.samplesFolder);

        MidiSchedule schedule;
        if (auto loaded = MidiSchedule::load (options.song, options.sampleRate, schedule); loaded.failed())
            return loaded;

        // A song whose last event lies absurdly far away would render for hours into a huge file.
        const std::int64_t lastEvent = schedule.events().empty() ? 0 : schedule.events().back().samplePosition + 1;
        // Takes the later of the song's end and its last event; the +1 where lastEvent is computed
        // turns a position into a length, so an event at sample 0 counts as one sample. An empty
        // schedule gives 0 for the event.
        const double songSeconds = (double) std::max (schedule.endSample(), lastEvent) / options.sampleRate;
        if (songSeconds > maximumSongSeconds)
            return juce::Result::fail (options.song.getFullPathName() + ": the song lasts " + juce::String (songSeconds / 3600.0, 1)
                                       + " hours; songs of up to " + juce::String (maximumSongSeconds / 3600) + " hours are rendered");

        outcome.channels = options.allBuses ? 32 : 2;
        // Opened before any player exists, so an unusable output is reported without waiting for
        // an instrument to load. The length is passed in up front, computed from the schedule and
        // the tail.
        WavOutput output;
        if (auto opened = output.open (options.output, options.sampleRate, outcome.channels, options.format,
                                       RenderJob::totalSamples (schedule, options.tailSeconds));
            opened.failed())
            return opened;

        // Must come before the player is created. For a plug-in binary this is the one place where
        // the folder is passed on, as HostedPluginPlayer::open() is not given it; the player in
        // this process also receives it as an argument.
        if (options.samplesFolder != juce::File())
            if (auto remembered = request.home->rememberSampleFolder (options.samplesFolder); remembered.failed())
                return remembered;

        std::unique_ptr<InstrumentPlayer> player;
        if (options.plugin != juce::File())
        {
            std::unique_ptr<HostedPluginPlayer> hosted;
            // open() fills a pointer of the hosted type, which is then moved into the general one;
            // from there on both kinds of player are treated alike.
            if (auto opened = HostedPluginPlayer::open (options.plugin, options.sampleRate, options.blockSize, hosted); opened.failed())
                return opened;
            player = std::move (hosted);
        }
        else
        {
            player = std::make_unique<InProcessPlayer> (request.identity, options.samplesFolder);
        }
        outcome.player = player->description();

        SongPlayHead playHead (schedule);
        // The steps from here keep a fixed order: prepare with rate and block size, restore the
        // state, apply --set on top of it, then render.
        if (auto prepared = player->prepare (options.sampleRate, options.blockSize, &playHead); prepared.failed())
            return prepared;

        if (auto loaded = player->restoreState (state, loadTimeoutMs); loaded.failed())
            return loaded;

        if (auto set = setParameters (player->processor(), options.parameterSettings); set.failed())
            return set;

        // Printed only now, so a render that fails earlier shows its error without these warnings.
        for (const auto& missing : summary.missingSamples())
            std::fprintf (stderr, "vantor: warning: %s: sample not found, its zones stay silent\n", missing.toRawUTF8());

        RenderJob job (*player, schedule, playHead, { options.blockSize, outcome.channels, options.tailSeconds });
        ProgressBar progress (stderr, "Rendering " + options.output.getFileName());
        // The counter keeps running for the process, so the render's own share is the difference
        // from this starting value.
        const auto underrunsBefore = MDSVoice::underrunCount();
        // Handed to job.run() as a step of the job; without --save-state it succeeds and does
        // nothing. It captures locals by reference, which holds because the job runs and ends
        // inside this function.
        const auto saveState = [&options, &player]() {
            return options.saveState == juce::File() ? juce::Result::ok() : writeState (options.saveState, player->saveState());
        };
        const auto rendered = job.run (output, [&progress] (double fraction) {
            progress.update (fraction);
            return ! Commands::interrupted.load();
        }, saveState);
        // Called whether the render succeeded or not, and ahead of the warnings, which go to the
        // same stream as the bar.
        progress.finish();

        // Counted by the voices of this process, so a render through a plug-in binary adds none.
        if (const auto underruns = MDSVoice::underrunCount() - underrunsBefore; underruns != 0)
            std::fprintf (stderr, "vantor: warning: %llu streaming underruns: streamed voices reached ring halves that "
                          "were not refilled in time and played silence there\n", (unsigned long long) underruns);

        if (rendered.failed())
            return juce::Result::fail (options.output.getFullPathName() + ": " + rendered.getErrorMessage());

        // Samples divided by the rate: 480000 samples at 48000 Hz are 10 seconds.
        outcome.seconds = (double) job.totalSamples() / options.sampleRate;
        // The result of closing the file is the result of the render, so an error in this last
        // step is reported as a failed render.
        return output.finish();
    }

    juce::String describeOutput (const CommandLine::Render& options, const RenderOutcome& outcome)
    {
        // The cast of the rate loses nothing, because --rate accepts whole numbers only.
        return options.output.getFullPathName() + " (" + juce::String (outcome.channels) + " channels, "
               + juce::String ((int) options.sampleRate) + " Hz, " + WavOutput::formatName (options.format) + ", "
               + juce::String (outcome.seconds, 1) + " s)";
    }
} // namespace

int Commands::render (const CommandLine::Render& options)
{
    // Declared first and therefore destroyed last, after the framework and everything that was
    // rendered with it.
    PrivateHome home;
    if (auto created = home.create(); created.failed())
        return fail (created.getErrorMessage());

    withoutWindows();
    const QuietLogger quiet;
    const juce::ScopedJuceInitialiser_GUI framework;

    RenderOutcome outcome;
    if (auto rendered = renderSong ({ options, { built.pluginName, built.vendorName }, &home }, outcome); rendered.failed())
        return fail (rendered.getErrorMessage());

    // Speaks only to a person at a terminal; with stdout redirected, a successful render prints
    // nothing there.
    if (ProgressBar::isTerminal (stdout))
        say ("Wrote " + describeOutput (options, outcome) + " through the " + outcome.player + "\n");

    return 0;
}

int Commands::info (const CommandLine::Info& options)
{
    InstrumentSummary summary;
    if (auto read = InstrumentSummary::read (options.instrument, summary); read.failed())
        return fail (read.getErrorMessage());

    // Info has no --samples option, so no extra folder is given for the search.
    summary.locateSamples ({});
    say (options.json ? InstrumentReport::json (summary) : InstrumentReport::text (summary));
    return 0;
}

// Tries the places in a fixed order and returns the first that exists: the built bundle, the
// user's .vst3 folder, then the platform's install places. The home is a parameter because the
// caller passes the original one, not the private home of the run.
juce::File Commands::findVst3 (const juce::String& home) const
{
    const juce::File builtBundle (built.vst3Path);
    if (built.vst3Path.isNotEmpty() && builtBundle.exists())
        return builtBundle;

    if (home.isNotEmpty())
        if (const auto installed = juce::File (home).getChildFile (".vst3").getChildFile (built.pluginName + ".vst3"); installed.exists())
            return installed;

#if ! defined(_WIN32)
    // Installed with a prefix (PREFIX/bin/vantor, PREFIX/lib/vst3), as the Debian package does.
    const juce::File prefix = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
    // The program's path is cut twice: /usr/bin/vantor gives the prefix /usr, so the search goes
    // to /usr/lib/vst3.
    if (const auto installed = prefix.getChildFile ("lib/vst3").getChildFile (built.pluginName + ".vst3"); installed.exists())
        return installed;
#else
    // Where Windows hosts look for VST3 plug-ins, then beside this program (as the zip unpacks).
    const juce::String commonFiles = juce::SystemStats::getEnvironmentVariable ("CommonProgramFiles", {});
    // An unset variable comes back as an empty string, and this place is then skipped.
    if (commonFiles.isNotEmpty())
        if (const auto installed = juce::File (commonFiles).getChildFile ("VST3").getChildFile (built.pluginName + ".vst3"); installed.exists())
            return installed;

    const juce::File programFolder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    for (const auto& folder : { programFolder, programFolder.getChildFile ("VST3") })
        if (const auto beside = folder.getChildFile (built.pluginName + ".vst3"); beside.exists())
            return beside;
#endif

    // An empty File stands for "not found"; demo() tests for it and prints its message.
    return {};
}

int Commands::demo (const CommandLine::Demo& options)
{
    PrivateHome home;
    if (auto created = home.create(); created.failed())
        return fail (created.getErrorMessage());

    withoutWindows();
    const QuietLogger quiet;
    const juce::ScopedJuceInitialiser_GUI framework;

    // Only the files and the plug-in are set; rate, block size, buses, format and tail keep the
    // defaults of CommandLine::Render. An output of out/demo.wav gives out/demo.kwt and
    // out/demo.mid as the inputs.
    CommandLine::Render render;
    render.output = options.output;
    render.instrument = options.output.withFileExtension ("kwt");
    render.song = options.output.withFileExtension ("mid");
    render.plugin = options.plugin != juce::File() ? options.plugin : findVst3 (home.originalHome());

    // With such a name the output would be the same file as the instrument or the song derived
    // from it, and the render would write over its own input.
    if (options.output.hasFileExtension ("kwt;mid"))
        return fail (options.output.getFullPathName() + ": the demo's output must not be named .kwt or .mid");

    if (render.plugin == juce::File())
        return fail (juce::String (built.vst3Path.isNotEmpty() ? built.vst3Path : built.pluginName + ".vst3")
                     + ": no built VST3 plug-in (build the target VantorVST3_VST3, install it, or pass --plugin PATH)");

    // Matters for a path given with --plugin; what findVst3() returns was already seen to exist.
    if (! render.plugin.exists())
        return fail (render.plugin.getFullPathName() + ": no such plug-in");

    if (! options.output.getParentDirectory().isDirectory())
        return fail (options.output.getFullPathName() + ": the output folder does not exist");

    // All checks on names and folders come before this, the first write to the output folder. If
    // the render then fails, the instrument and song stay there.
    if (auto written = DemoContent::write (render.instrument, render.song); written.failed())
        return fail (written.getErrorMessage());

    RenderOutcome outcome;
    if (auto rendered = renderSong ({ render, { built.pluginName, built.vendorName }, &home }, outcome); rendered.failed())
        return fail (rendered.getErrorMessage());

    // The counts come from building the demo instrument in memory again, not from reading the
    // written file.
    const auto instrument = DemoContent::instrument();
    int zones = 0;
    for (const auto& group : instrument.groups)
        zones += (int) group.zones.size();

    // Unlike render, this is printed even when stdout is not a terminal, since the names of the
    // derived files were not typed by the user.
    say ("Wrote the demo instrument " + render.instrument.getFullPathName() + " (" + juce::String ((int) instrument.groups.size())
         + " groups, " + juce::String (zones) + " zones, samples embedded)\n"
         + "Wrote the demo song " + render.song.getFullPathName() + "\n"
         + "Rendered through the " + outcome.player + "\n"
         + "Wrote " + describeOutput (render, outcome) + "\n");
    return 0;
}

int Commands::import (const InstrumentImport::Options& options)
{
    // With --all-presets the output is an empty File, so there is no parent folder to test here.
    if (options.output != juce::File() && ! options.output.getParentDirectory().isDirectory())
        return fail (options.output.getFullPathName() + ": the output folder does not exist");

    InstrumentImport::Outcome outcome;
    const auto result = InstrumentImport::run (options, outcome);
    // Warnings are printed before the result is examined, so they also appear for an import that
    // fails.
    for (const auto& line : outcome.warnings)
        std::fprintf (stderr, "vantor: warning: %s\n", line.c_str());
    if (result.failed())
        return fail (result.getErrorMessage());

    juce::String written;
    for (const auto& file : outcome.written)
        written << "Wrote " << file.getFullPathName() << "\n";
    say (written + "Imported " + juce::String (outcome.numZones) + " zones into " + juce::String ((int) outcome.written.size())
         + (outcome.written.size() == 1 ? " instrument" : " instruments") + (options.embed ? ", samples embedded" : "")
         + (outcome.presetsSkipped > 0 ? "; " + juce::String (outcome.presetsSkipped) + " presets not written (named above)\n" : "\n"));
    return 0;
}

int Commands::snapshot (const CommandLine::Snapshot& options)
{
    PrivateHome home;
    if (auto created = home.create(); created.failed())
        return fail (created.getErrorMessage());

    withoutWindows();
    const QuietLogger quiet;
    const juce::ScopedJuceInitialiser_GUI framework;

    if (! options.instrument.existsAsFile())
        return fail (options.instrument.getFullPathName() + ": no such file");

    InProcessPlayer player ({ built.pluginName, built.vendorName }, {});
    // Rate and block size are arbitrary working values here, and there is no play head, because
    // nothing is played for a picture.
    if (auto prepared = player.prepare (48000.0, 512, nullptr); prepared.failed())
        return fail (prepared.getErrorMessage());
    if (auto loaded = player.loadInstrument (options.instrument, loadTimeoutMs); loaded.failed())
        return fail (loaded.getErrorMessage());

    // The panel needs the concrete processor. The cast is on a reference, so a processor of
    // another type would throw instead of giving a null pointer.
    auto& processor = dynamic_cast<CDUN&> (player.processor());
    // The binding comes first because the panel takes its address, and setPanel() then links them
    // the other way. The layout is loaded before the controls are refreshed and before the size is
    // read below. As locals, the panel is destroyed before the binding.
    PanelBinding binding (processor);
    CPlayerGUI panel (processor.instrument, &binding, std::make_shared<PrintedMessages>());
    binding.setPanel (&panel);
    panel.setLookAndFeel (&processor.lookAndFeel);
    panel.loadLayout();
    binding.refreshControls();

    juce::Image picture;
    // A panel without area leaves the picture invalid, which is reported below. The scale
    // multiplies the pixels: a panel of 600 x 400 at scale 2 gives an image of 1200 x 800.
    if (panel.getWidth() > 0 && panel.getHeight() > 0)
        picture = panel.createComponentSnapshot (panel.getLocalBounds(), true, (float) options.scale);
    // The look-and-feel is owned by the processor, so the panel lets go of it here, ahead of the
    // early returns, and never refers to it during destruction.
    panel.setLookAndFeel (nullptr);

    if (! picture.isValid())
        return fail (options.instrument.getFullPathName() + ": the instrument's panel has no area to draw");

    const auto& output = options.output;
    if (output.isSymbolicLink() || output.isDirectory())
        return fail (output.getFullPathName() + ": not a regular file");

    // The picture is written beside the output and moved over it at the end, so a failed write
    // leaves an existing picture untouched.
    juce::TemporaryFile written (output);
    {
        // The inner block closes the stream before the file is moved: its buffered data must be on
        // disk by then, and Windows does not move a file that is still open.
        juce::FileOutputStream stream (written.getFile());
        if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (picture, stream))
            return fail (output.getFullPathName() + ": cannot write here");
    }
    if (! written.overwriteTargetFileWithTemporary())
        return fail (output.getFullPathName() + ": cannot write here");

    // The size printed is that of the image, so it includes the scale.
    if (ProgressBar::isTerminal (stdout))
        say ("Wrote " + output.getFullPathName() + " (" + juce::String (picture.getWidth()) + " x "
             + juce::String (picture.getHeight()) + ")\n");
    return 0;
}
