#pragma once

#include <string>

/** The layout document of a new instrument: a 593 x 242 panel with the instrument and group names,
    a keyboard, knobs for the current group's envelope and the instrument's volume and pan, a panic
    button and the main bus's peak meters. It declares no pictures. Any thread. */
class DefaultLayout
{
public:
    static const std::string& text();
};
