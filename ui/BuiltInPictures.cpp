/*
 * Turns image data compiled into the program into JUCE images, with each function passing its own
 * array and size to one shared decoder.
 */
#include "BuiltInPictures.h"

#include "BuiltInPictureData.h"

namespace
{
    // The format is recognised from the bytes themselves. Data that cannot be read gives an
    // invalid image, which isValid() reveals.
    juce::Image decode (const char* data, int size)
    {
        return juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
    }
} // namespace

juce::Image BuiltInPictures::background()
{
    return decode (BuiltInPictureData::background_png, BuiltInPictureData::background_pngSize);
}

juce::Image BuiltInPictures::button()
{
    return decode (BuiltInPictureData::button_png, BuiltInPictureData::button_pngSize);
}

juce::Image BuiltInPictures::faderKnob()
{
    return decode (BuiltInPictureData::faderknob_png, BuiltInPictureData::faderknob_pngSize);
}

juce::Image BuiltInPictures::meterStrip()
{
    return decode (BuiltInPictureData::meterstrip_png, BuiltInPictureData::meterstrip_pngSize);
}

juce::Image BuiltInPictures::vuFilmstrip()
{
    return decode (BuiltInPictureData::vufilmstrip_png, BuiltInPictureData::vufilmstrip_pngSize);
}
