#include "CDUN.h"

#include "CDUNBoolParameter.h"
#include "CDUNGroupParameter.h"
#include "CDUNParameter.h"
#include "DesktopUserInteraction.h"
#include "ui/CDUNGUI.h"

#include <algorithm>
#include <utility>

juce::AudioProcessor::BusesProperties CDUN::makeBuses()
{
    BusesProperties buses;
    for (int bus = 0; bus < numOutputBuses; ++bus)
        buses = buses.withOutput (busName (bus), juce::AudioChannelSet::stereo(), true);
    return buses;
}

juce::String CDUN::busName (int busIndex)
{
    return busIndex == 0 ? juce::String ("Main") : "Aux " + juce::String (busIndex);
}

CDUN::CDUN (const Identity& identity)
    : AudioProcessor (makeBuses()),
      interaction (std::make_shared<DesktopUserInteraction>())
{
    settings = std::make_unique<juce::PropertiesFile> (settingsFile(), settingsOptions());

    // Denormals flush to zero on the constructing thread from here on.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

    instrumentFolder = defaultInstrumentFolder();

    pluginName = identity.pluginName;
    vendorName = identity.vendorName;

    const juce::String remembered = settings->getValue (instrumentFolderKey());
    if (namesAnExistingFolder (remembered))
        instrumentFolder = remembered;

    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    instrument.setDelegate (this);
    loading = false;
    loadSucceeded = true;

    // The parameters exist before the first load can finish and report to them.
    createParameters();
    scanInstrumentFolder (instrumentFolder);
    requestPoller.startTimerHz (20);
}

juce::PropertiesFile::Options CDUN::settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "pluginsettings";
    options.filenameSuffix = "xml";
    options.folderName = "Vantor Sampler Player";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = true;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

namespace
{
    juce::File& applicationDataOverride()
    {
        static juce::File folder;
        return folder;
    }
} // namespace

void CDUN::setApplicationDataFolder (const juce::File& folder)
{
    applicationDataOverride() = folder;
}

juce::File CDUN::applicationDataFolder()
{
    // The per-user application-data folder: the roaming profile on Windows, the configuration
    // folder ($XDG_CONFIG_HOME, ~/.config) on Linux.
    const juce::File& chosen = applicationDataOverride();
    if (chosen != juce::File())
        return chosen;

   #if JUCE_WINDOWS
    // %APPDATA% names the same folder, and lets a program move it for the processes and plug-ins it
    // starts, as XDG_CONFIG_HOME does on Linux.
    if (const auto named = juce::SystemStats::getEnvironmentVariable ("APPDATA", {}); juce::File::isAbsolutePath (named))
        return juce::File (named);
   #endif

    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File CDUN::settingsFile()
{
    return applicationDataFolder().getChildFile ("Vantor Sampler Player").getChildFile ("pluginsettings.xml");
}

void CDUN::createParameters()
{
    InstrumentSettings& s = instrument.settings;
    using Text = ParameterText::Kind;

    auto instrumentGroup = std::make_unique<juce::AudioProcessorParameterGroup> ("instrument", "Instrument Parameters", "-");
    instrumentGroup->addChild (std::make_unique<CDUNParameter> (*this, 2, "Gain", "dB", -60.0f, 6.0f, 0.0f, &s.masterVolume, Text::decibels));
    instrumentGroup->addChild (std::make_unique<CDUNParameter> (*this, 3, "Pan", "", -1.0f, 1.0f, 0.0f, &s.masterPan, Text::pan));
    instrumentGroup->addChild (std::make_unique<CDUNParameter> (*this, 1, "Glide Time", "s", 0.0f, 1.0f, 0.0f, &s.glideTime, Text::seconds));
    instrumentGroup->addChild (std::make_unique<CDUNParameter> (*this, 10, "Filter Cutoff Frequency", "", 0.0f, 1.0f, 1.0f, &s.filterCutoff, Text::cutoff));
    instrumentGroup->addChild (std::make_unique<CDUNParameter> (*this, 4, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, &s.lfoRate, Text::hertz));
    instrumentGroup->addChild (std::make_unique<CDUNParameter> (*this, 5, "LFO Depth", "", 0.0f, 1.0f, 1.0f, &s.lfoDepth, Text::percent));

    const auto unitFloat = [this] (int id, const char* name, float* target) {
        return std::make_unique<CDUNParameter> (*this, id, name, "", 0.0f, 1.0f, 0.0f, target, Text::percent);
    };

    auto distortion = std::make_unique<juce::AudioProcessorParameterGroup> ("dist", "Distortion Parameters", "-");
    distortion->addChild (std::make_unique<CDUNBoolParameter> (*this, 200, "Distortion Enable", &s.distortionOn));
    distortion->addChild (unitFloat (400, "Distortion Drive", &s.distortionDrive));
    distortion->addChild (unitFloat (401, "Distortion Gain", &s.distortionGain));
    distortion->addChild (unitFloat (402, "Distortion Mix", &s.distortionMix));

    auto delay = std::make_unique<juce::AudioProcessorParameterGroup> ("delay", "Delay Parameters", "-");
    delay->addChild (std::make_unique<CDUNBoolParameter> (*this, 201, "Delay Enable", &s.delayOn));
    delay->addChild (std::make_unique<CDUNParameter> (*this, 405, "Delay Time", "s", 0.0f, 8.0f, 0.0f, &s.delayTime, Text::seconds));
    delay->addChild (unitFloat (406, "Delay Feedback", &s.delayFeedback));
    delay->addChild (unitFloat (407, "Delay Mix", &s.delayMix));

    auto chorus = std::make_unique<juce::AudioProcessorParameterGroup> ("chorus", "Chorus Parameters", "-");
    chorus->addChild (std::make_unique<CDUNBoolParameter> (*this, 202, "Chorus Enable", &s.chorusOn));
    chorus->addChild (unitFloat (409, "Chorus Mod", &s.chorusMod));
    chorus->addChild (std::make_unique<CDUNParameter> (*this, 408, "Chorus Frequency", "", 0.0f, 1.0f, 0.0f, &s.chorusFrequency, Text::hertz));
    chorus->addChild (unitFloat (410, "Chorus Mix", &s.chorusMix));

    auto reverb = std::make_unique<juce::AudioProcessorParameterGroup> ("reverb", "Reverb Parameters", "-");
    reverb->addChild (std::make_unique<CDUNBoolParameter> (*this, 203, "Reverb Enable", &s.reverbOn));
    reverb->addChild (unitFloat (411, "Reverb Size", &s.reverbSize));
    reverb->addChild (unitFloat (412, "Reverb Damping", &s.reverbDamping));
    reverb->addChild (unitFloat (413, "Reverb Width", &s.reverbWidth));
    reverb->addChild (unitFloat (414, "Reverb Mix", &s.reverbMix));

    auto effects = std::make_unique<juce::AudioProcessorParameterGroup> ("fxs", "Effect Parameters", "-");
    effects->addChild (std::move (distortion), std::move (delay), std::move (chorus), std::move (reverb));

    struct GroupParameter { int id; const char* suffix; const char* unit; float minimum, maximum, defaultValue; Text textKind; };
    static constexpr GroupParameter groupParameterTable[] = {
        { 100, "Gain", "dB", -60.0f, 6.0f, 0.0f, Text::decibels },
        { 106, "Pan", "", -1.0f, 1.0f, 0.0f, Text::pan },
        { 107, "Tune", "semitone", -12.0f, 12.0f, 0.0f, Text::semitones },
        { 101, "Attack", "", 0.0f, 2.0f, 1.0f, Text::percent },
        { 102, "Decay", "", 0.0f, 2.0f, 1.0f, Text::percent },
        { 103, "Sustain", "", 0.0f, 2.0f, 1.0f, Text::percent },
        { 104, "Release", "", 0.0f, 2.0f, 1.0f, Text::percent },
    };

    auto groups = std::make_unique<juce::AudioProcessorParameterGroup> ("groups", "Group Parameters", "-");
    for (int groupIndex = 0; groupIndex < 10; ++groupIndex)
    {
        const juce::String subgroupId = "Group " + juce::String (groupIndex + 1) + " ";
        auto subgroup = std::make_unique<juce::AudioProcessorParameterGroup> (subgroupId, subgroupId + " Parameters", "-");

        for (const auto& p : groupParameterTable)
            subgroup->addChild (std::make_unique<CDUNGroupParameter> (*this, p.id, subgroupId + p.suffix, p.unit,
                                                                      p.minimum, p.maximum, p.defaultValue, groupIndex, p.textKind));

        groups->addChild (std::move (subgroup));
    }

    addParameterGroup (std::move (instrumentGroup));
    addParameterGroup (std::move (effects));
    addParameterGroup (std::move (groups));

    for (auto* parameter : getParameters())
    {
        if (auto* floatParameter = dynamic_cast<CDUNParameter*> (parameter))
            floatParameters.push_back (floatParameter);
        else if (auto* switchParameter = dynamic_cast<CDUNBoolParameter*> (parameter))
            switchParameters.push_back (switchParameter);
        else if (auto* groupParameter = dynamic_cast<CDUNGroupParameter*> (parameter))
            groupParameters.push_back (groupParameter);
    }
}

void CDUN::applyParameterChanges()
{
    bool changed = false;
    for (auto* parameter : floatParameters)
        changed = parameter->applyChange() || changed;
    for (auto* parameter : switchParameters)
        changed = parameter->applyChange() || changed;
    for (auto* parameter : groupParameters)
        parameter->applyChange();

    if (changed)
        instrument.recompute();
}

void CDUN::updateParametersFromInstrument()
{
    bool keepShown = false;
    {
        // The newest request's own completion brings the parameters along; until then they keep
        // showing the state it restores.
        const juce::ScopedLock lock (requestLock);
        if (requestPending)
            return;
        keepShown = std::exchange (keepShownValues, false);
    }

    // The values are taken while the audio thread is held off, and the host is told afterwards.
    std::vector<juce::AudioProcessorParameter*> moved;
    moved.reserve ((size_t) getParameters().size());
    {
        const ModelHold model (*this);
        if (! model.isHeld())
            return; // another load is under way; its own completion brings the parameters along

        const juce::ScopedLock audioHeld (getCallbackLock());
        if (keepShown)
        {
            const auto carry = [] (auto* parameter) { parameter->markUnapplied(); };
            std::for_each (floatParameters.begin(), floatParameters.end(), carry);
            std::for_each (switchParameters.begin(), switchParameters.end(), carry);
            std::for_each (groupParameters.begin(), groupParameters.end(), carry);
        }
        applyParameterChanges();

        const auto take = [&moved] (auto* parameter) {
            if (parameter->takeInstrumentValue())
                moved.push_back (parameter);
        };
        std::for_each (floatParameters.begin(), floatParameters.end(), take);
        std::for_each (switchParameters.begin(), switchParameters.end(), take);
        std::for_each (groupParameters.begin(), groupParameters.end(), take);
    }

    for (auto* parameter : moved)
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

juce::String CDUN::hostParameterId (const juce::String& parameterNumber) const
{
    // An LV2 host knows a parameter by a URI made from its ID, which the framework turns into a
    // Turtle name by replacing a first character that may not start one: "600" and "700" would
    // both become "_00".
    return wrapperType == wrapperType_LV2 ? "p" + parameterNumber : parameterNumber;
}

void CDUN::announcePanelChange (const juce::String& parameterNumber)
{
    const juce::String parameterId = hostParameterId (parameterNumber);
    for (auto* parameter : getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        if (withId == nullptr || withId->paramID != parameterId)
            continue;

        // The value is taken while the audio thread is held off; the host hears of it inside a
        // change gesture, with no lock held.
        bool moved = false;
        {
            const ModelHold model (*this);
            if (model.isHeld())
            {
                const juce::ScopedLock audioHeld (getCallbackLock());
                if (auto* floatParameter = dynamic_cast<CDUNParameter*> (parameter))
                    moved = floatParameter->takeInstrumentValue();
                else if (auto* switchParameter = dynamic_cast<CDUNBoolParameter*> (parameter))
                    moved = switchParameter->takeInstrumentValue();
                else if (auto* groupParameter = dynamic_cast<CDUNGroupParameter*> (parameter))
                    moved = groupParameter->takeInstrumentValue();
            }
        }

        if (moved)
        {
            parameter->beginChangeGesture();
            parameter->sendValueChangedMessageToListeners (parameter->getValue());
            parameter->endChangeGesture();
        }
        return;
    }
}

void CDUN::setPanelReflection (bool on)
{
    if (on)
    {
        EventRecord stale {};
        while (panelEvents.pop (stale))
        {
        }
    }
    panelReflection.store (on, std::memory_order_release);
}

void CDUN::requestEditorRefresh()
{
    editorRefreshPending.store (true, std::memory_order_relaxed);
}

void CDUN::pollRequests()
{
    if (const int program = requestedProgram.exchange (-1); program >= 0)
        loadInstrument (program, {}, {}, false);

    if (editorRefreshPending.exchange (false, std::memory_order_relaxed))
        if (auto* editor = dynamic_cast<juce::AsyncUpdater*> (getActiveEditor()))
            editor->triggerAsyncUpdate();
}

CDUN::~CDUN()
{
    requestPoller.stopTimer();

    // A load job waiting for the message thread gives up at once, a reading one at its next
    // progress report; then the pool is emptied and the running job finishes before anything it
    // uses goes away.
    alive->store (false);
    loadPool.removeAllJobs (true, -1);

    if (settings != nullptr)
        settings->saveIfNeeded();
    settings.reset();

    // Another instance may have installed its own look and feel since; only withdraw ours.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    instrument.setDelegate (nullptr);
}

namespace
{
    // The model holds of the calling thread: a rate is handed over only when the outermost one
    // lets go, never while this thread is still in the middle of a change.
    thread_local int modelHoldsOnThisThread = 0;
} // namespace

CDUN::ModelHold::ModelHold (CDUN& processor, Mode mode) : owner (processor)
{
    if (mode == Mode::wait)
    {
        owner.modelLock.enter();
        held = true;
    }
    else
    {
        held = owner.modelLock.tryEnter();
    }

    if (held)
        ++modelHoldsOnThisThread;
}

CDUN::ModelHold::~ModelHold()
{
    if (! held)
        return;

    owner.modelLock.exit();
    if (--modelHoldsOnThisThread == 0)
        owner.applyPendingSampleRate();
}

void CDUN::prepareToPlay (double sampleRate, int)
{
    const float rate = sampleRate > 0.0 && std::isfinite (sampleRate) ? (float) sampleRate : 44100.0f;

    // The engine and the zones take the rate now, or, while a job replaces the instrument, when
    // that job lets go of it.
    pendingSampleRate.store (rate);
    sampleRatePending.store (true);
    applyPendingSampleRate();
}

void CDUN::applyPendingSampleRate()
{
    if (modelHoldsOnThisThread > 0)
        return; // the outermost hold hands the rate over when it lets go

    while (sampleRatePending.load())
    {
        const juce::ScopedTryLock modelUnchanging (modelLock);
        if (! modelUnchanging.isLocked())
            return; // the holder calls again after letting go

        if (sampleRatePending.exchange (false))
        {
            const juce::ScopedLock audioHeld (getCallbackLock());
            instrument.setSampleRate (pendingSampleRate.load());
        }
    }
}

void CDUN::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    applyParameterChanges();

    const bool reflectOnPanel = panelReflection.load (std::memory_order_acquire) && ! isNonRealtime();

    for (const auto metadata : midi)
    {
        const int size = metadata.numBytes;
        if (size > 3 || size < 1)
            continue;

        const juce::uint8* bytes = metadata.data;
        const int status = bytes[0];
        instrument.enqueueEvent (status & 0xF0, status & 0x0F,
                                 size > 1 ? bytes[1] : 0,
                                 size > 2 ? bytes[2] : 0,
                                 metadata.samplePosition);

        // Notes, controllers and the pitch wheel are shown on an open editor's panel.
        const int kind = status & 0xF0;
        if (reflectOnPanel && size == 3 && (kind == 0x80 || kind == 0x90 || kind == 0xB0 || kind == 0xE0))
            if (! panelEvents.push (EventRecord { (std::uint8_t) status, bytes[1], bytes[2], 0, metadata.samplePosition }))
                panelEventsDropped.fetch_add (1, std::memory_order_relaxed);
    }

    midi.clear();

    if (auto* playHead = getPlayHead())
    {
        if (const auto position = playHead->getPosition())
        {
            const double bpm = position->getBpm().orFallback (120.0);
            const auto signature = position->getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature {});
            instrument.setTempo ((float) bpm, signature.denominator);
        }
    }

    // Bus n goes to channels 2n and 2n + 1 of the engine, wherever the host put that bus in the
    // buffer; a bus the host switched off gets no channels and its sound is dropped.
    buffer.clear();
    float* busChannels[numMeteredChannels] {};
    int engineChannels = 0;
    for (int bus = 0; bus < numOutputBuses; ++bus)
    {
        const auto* output = getBus (false, bus);
        if (output == nullptr || ! output->isEnabled() || output->getNumberOfChannels() != 2)
            continue;

        const int first = getChannelIndexInProcessBlockBuffer (false, bus, 0);
        if (first + 1 >= buffer.getNumChannels())
            continue;

        busChannels[2 * bus] = buffer.getWritePointer (first);
        busChannels[2 * bus + 1] = buffer.getWritePointer (first + 1);
        engineChannels = 2 * bus + 2;
    }

    instrument.setRenderingOffline (isNonRealtime());
    if (busChannels[0] != nullptr)
        instrument.renderBlock (busChannels, engineChannels, buffer.getNumSamples());

    if (! isNonRealtime())
        updateMeters (buffer);
}

void CDUN::updateMeters (const juce::AudioBuffer<float>& buffer)
{
    const int channels = std::min (buffer.getNumChannels(), numMeteredChannels);
    float leftLevel = 0.0f, rightLevel = 0.0f;

    for (int channel = 0; channel < channels; ++channel)
    {
        const float level = buffer.getMagnitude (channel, 0, buffer.getNumSamples());
        raisePeak (channel, level);

        if ((channel & 1) == 0)
            leftLevel = std::max (leftLevel, level);
        else
            rightLevel = std::max (rightLevel, level);
    }

    raisePeak (meterLeftPeak, leftLevel);
    raisePeak (meterRightPeak, rightLevel);
}

void CDUN::raisePeak (int index, float level)
{
    // The audio thread is the only one that raises a peak: the editor only takes it back to 0.
    auto& peak = meterPeaks[index];
    if (level > peak.load (std::memory_order_relaxed))
        peak.store (level, std::memory_order_relaxed);
}

void CDUN::reset()
{
    // Whatever thread the host calls from, the audio thread releases the voices itself.
    instrument.requestReleaseAll();
}

juce::AudioProcessorEditor* CDUN::createEditor()
{
    return new CDUNGUI (*this);
}

int CDUN::getNumPrograms()
{
    const juce::ScopedLock lock (requestLock);
    return instrumentFiles.size();
}

int CDUN::getCurrentProgram()
{
    // The newest request, so that a host reading the program right after a restore or a program
    // change sees the one it asked for; a failed load leaves the request at what plays.
    const juce::ScopedLock lock (requestLock);
    const int index = instrumentFiles.indexOf (requestedPath.isNotEmpty() ? requestedPath : currentInstrumentPath, false);
    return std::max (index, 0);
}


const juce::String CDUN::getProgramName (int index)
{
    const juce::ScopedLock lock (requestLock);
    if (! juce::isPositiveAndBelow (index, instrumentFiles.size()))
        return {};

    const auto found = displayNames.find (instrumentFiles[index]);
    return found != displayNames.end() ? found->second : juce::String();
}


bool CDUN::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Every bus is stereo; an auxiliary bus may be switched off.
    for (int bus = 0; bus < layouts.outputBuses.size(); ++bus)
    {
        const auto set = layouts.getChannelSet (false, bus);
        if (set != juce::AudioChannelSet::stereo() && (bus == 0 || ! set.isDisabled()))
            return false;
    }
    return true;
}


void CDUN::activeGroupsChanged()
{
    requestEditorRefresh();
}


void CDUN::propertiesChanged()
{
    requestEditorRefresh();
}
