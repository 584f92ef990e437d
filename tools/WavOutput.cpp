#include "WavOutput.h"

#include <sys/stat.h>

bool WavOutput::parseFormat (const juce::String& text, Format& format)
{
    static constexpr std::pair<const char*, Format> names[] = {
        { "f32", Format::float32 }, { "s24", Format::int24 }, { "s16", Format::int16 }
    };

    for (const auto& [name, value] : names)
        if (text == name)
        {
            format = value;
            return true;
        }

    return false;
}

juce::String WavOutput::formatName (Format format)
{
    switch (format)
    {
        case Format::int24: return "s24";
        case Format::int16: return "s16";
        case Format::float32: break;
    }
    return "f32";
}

int WavOutput::bitsPerSample (Format format)
{
    switch (format)
    {
        case Format::int24: return 24;
        case Format::int16: return 16;
        case Format::float32: break;
    }
    return 32;
}

WavOutput::~WavOutput()
{
    // The writer goes before the temporary file that it writes into is deleted.
    writer.reset();
    temporary.reset();
}

juce::Result WavOutput::failure (const juce::String& reason) const
{
    return juce::Result::fail (target.getFullPathName() + ": " + reason);
}

juce::Result WavOutput::open (const juce::File& destinationFile, double sampleRate, int numChannels, Format format)
{
    target = destinationFile;
    channels = numChannels;
    frames = 0;

    const juce::File folder = target.getParentDirectory();
    if (target.isDirectory())
        return failure ("is a folder");

    // Only a regular file is ever replaced: a symbolic link, a pipe or a device node named as the
    // output is refused rather than written through or swapped for a WAV file.
    struct stat status {};
    if (::lstat (target.getFullPathName().toRawUTF8(), &status) == 0)
    {
        if (S_ISLNK (status.st_mode))
            return failure ("is a symbolic link; name the file itself");
        if (! S_ISREG (status.st_mode))
            return failure ("is not a regular file");
    }
    if (! folder.isDirectory())
        return failure ("the output folder does not exist");

    temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    auto file = std::make_unique<juce::FileOutputStream> (temporary->getFile());
    if (file->failedToOpen())
    {
        temporary.reset();
        return failure ("the output folder cannot be written (" + file->getStatus().getErrorMessage() + ")");
    }

    // Discrete channels: a plain header that every reader takes, for 2 or 32 channels alike.
    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (file.get(), sampleRate, juce::AudioChannelSet::discreteChannels (numChannels),
                                       bitsPerSample (format), {}, 0));
    if (writer == nullptr)
    {
        file.reset();
        temporary.reset();
        return failure ("cannot write a WAV file with " + juce::String (numChannels) + " channels at "
                        + juce::String (sampleRate) + " Hz");
    }

    stream = file.release(); // the writer owns it now
    return juce::Result::ok();
}

juce::Result WavOutput::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (writer == nullptr)
        return failure ("the output is not open");

    if (! writer->writeFromFloatArrays (buffer.getArrayOfReadPointers(), channels, numSamples))
        return failure ("writing failed (is the disk full?)");

    frames += numSamples;
    return juce::Result::ok();
}

juce::Result WavOutput::finish()
{
    if (writer == nullptr)
        return failure ("the output is not open");

    // The header is written and the stream's buffer flushed while the stream can still report.
    const bool flushed = writer->flush() && (stream->flush(), stream->getStatus().wasOk());
    writer.reset();
    stream = nullptr;

    if (! flushed)
        return failure ("writing failed (is the disk full?)");

    if (! temporary->overwriteTargetFileWithTemporary())
        return failure ("cannot replace the file with the finished render");

    temporary.reset();
    return juce::Result::ok();
}
