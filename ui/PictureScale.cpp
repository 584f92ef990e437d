/*
 * Derives a picture's drawing scale, treating a null property set as unmarked.
 */
#include "PictureScale.h"

int pictureScale (const juce::Image& picture)
{
    const auto* properties = picture.getProperties();
    return properties != nullptr && static_cast<bool> (properties->getWithDefault ("2x", false)) ? 2 : 1;
}
