#include "CDUN.h"

#include <algorithm>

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
    : AudioProcessor (makeBuses())
{
    lookAndFeel.setColour (juce::TextButton::buttonColourId, juce::Colour (0xFFFFFAFA));
    lookAndFeel.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xFFD3D3D3));
    lookAndFeel.setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xFF00FFFF));
    lookAndFeel.setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xFF87CEEB));

    std::fill (std::begin (meterPeaks), std::end (meterPeaks), 0.0f);

    // Denormals flush to zero on the constructing thread from here on.
    juce::FloatVectorOperations::disableDenormalisedNumberSupport (true);

    pluginName = identity.pluginName;
    vendorName = identity.vendorName;

    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    instrument.setDelegate (this);
    loading = false;
    loadSucceeded = true;
}

CDUN::~CDUN()
{
    // Another instance may have installed its own look and feel since; only withdraw ours.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel)
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    instrument.setDelegate (nullptr);
}

void CDUN::prepareToPlay (double sampleRate, int)
{
    instrument.setSampleRate ((float) sampleRate);
}

void CDUN::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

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

    buffer.setNotClear();
    instrument.renderBlock (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());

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
        meterPeaks[channel] = std::max (meterPeaks[channel], level);

        if ((channel & 1) == 0)
            leftLevel = std::max (leftLevel, level);
        else
            rightLevel = std::max (rightLevel, level);
    }

    meterPeaks[meterLeftPeak] = std::max (meterPeaks[meterLeftPeak], leftLevel);
    meterPeaks[meterRightPeak] = std::max (meterPeaks[meterRightPeak], rightLevel);
}

void CDUN::reset()
{
    for (int i = 0; i < instrument.voiceCount(); ++i)
        if (auto* voice = instrument.voiceAt (i); voice->isPlaying())
            voice->release();
}

juce::AudioProcessorEditor* CDUN::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

int CDUN::getNumPrograms()
{
    return instrumentFiles.size();
}

int CDUN::getCurrentProgram()
{
    const int index = instrumentFiles.indexOf (currentInstrumentPath, false);
    return std::max (index, 0);
}

void CDUN::setCurrentProgram (int)
{
}

const juce::String CDUN::getProgramName (int index)
{
    if (! juce::isPositiveAndBelow (index, instrumentFiles.size()))
        return {};

    const auto found = displayNames.find (instrumentFiles[index]);
    return found != displayNames.end() ? found->second : juce::String();
}

void CDUN::getStateInformation (juce::MemoryBlock&)
{
}

void CDUN::setStateInformation (const void*, int)
{
}

bool CDUN::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getChannelSet (false, 0) == juce::AudioChannelSet::stereo();
}

bool CDUN::loadProgress (float, const std::string&, const std::string&)
{
    return true;
}

void CDUN::activeGroupsChanged()
{
}

void CDUN::locateSample (const std::string&, char* reply)
{
    reply[0] = '\0';
}

void CDUN::propertiesChanged()
{
}
