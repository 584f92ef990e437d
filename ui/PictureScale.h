#pragma once

#include <juce_graphics/juce_graphics.h>

/** Any thread: 2 for a picture whose "2x" property is set (drawn at half its pixel size), 1 for
    every other picture, an invalid one included. */
int pictureScale (const juce::Image& picture);
