/*
 * Paints the panel background, the button, the fader cap, the meter strip and the needle meter's
 * filmstrip into memory images. Each public method starts from a transparent picture and paints in
 * layers, so a later step covers an earlier one and the order of the calls is part of the look.
 * The helpers at the top share the colours, the caption font and the recess, screw and knob well
 * shapes. Positions are fixed pixel numbers that must agree with where the controls are placed and
 * with how the meters and the button cut up their pictures.
 */
#include "PanelArtwork.h"

#include <cstdint>
#include <random>

namespace
{
    using juce::Colour;

    const Colour panelTop (0xff30343b);
    const Colour panelBottom (0xff1b1e23);
    const Colour engraving (0xffc9ced6);
    const Colour accent (0xffe8a33d);

    juce::Font captionFont (float height)
    {
        return juce::Font ("DejaVu Sans", height, juce::Font::bold);
    }

    /** Text drawn as if engraved: a dark shadow one pixel below the lighter letters. */
    void drawEngravedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                           float height, Colour colour, juce::Justification justification)
    {
        // The shadow goes first so that the letters cover all of it but the lower rim. Passing
        // false turns off the ellipsis, so text too wide for its area is not shortened with dots.
        g.setFont (captionFont (height));
        g.setColour (juce::Colours::black.withAlpha (0.55f));
        g.drawText (text, area.translated (0.0f, 1.0f), justification, false);
        g.setColour (colour);
        g.drawText (text, area, justification, false);
    }

    /** A shallow recess: darker inside, a shadow along the top and left edges and a highlight
        along the bottom and right ones. */
    void drawRecess (juce::Graphics& g, juce::Rectangle<float> area, float corner, Colour fill)
    {
        // The highlight is the same shape one pixel lower and half a pixel larger. An opaque fill
        // then hides it except for a thin rim along the bottom; a translucent fill lets it shine
        // through faintly.
        g.setColour (juce::Colours::white.withAlpha (0.07f));
        g.fillRoundedRectangle (area.translated (0.0f, 1.0f).expanded (0.5f), corner);
        g.setColour (fill);
        g.fillRoundedRectangle (area, corner);

        // The shadow fades out over the top 6 pixels. Below that the gradient keeps its
        // transparent end colour, so filling the whole area again changes nothing further down and
        // still follows the rounded corners.
        juce::ColourGradient shadow (juce::Colours::black.withAlpha (0.45f), area.getX(), area.getY(),
                                     juce::Colours::transparentBlack, area.getX(), area.getY() + 6.0f, false);
        g.setGradientFill (shadow);
        g.fillRoundedRectangle (area, corner);
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.drawRoundedRectangle (area, corner, 1.0f);
    }

    void drawScrew (juce::Graphics& g, float centreX, float centreY, float angleRadians)
    {
        const float radius = 5.0f;
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.fillEllipse (centreX - radius, centreY - radius + 1.0f, 2.0f * radius, 2.0f * radius);

        // A radial gradient centred up and to the left of the middle, which makes the head look
        // lit from the top left; the dark disc drawn before it shows only as a rim below.
        juce::ColourGradient metal (Colour (0xffe4e7eb), centreX - 2.0f, centreY - 3.0f,
                                    Colour (0xff6d737b), centreX + 3.0f, centreY + 4.0f, true);
        g.setGradientFill (metal);
        g.fillEllipse (centreX - radius, centreY - radius, 2.0f * radius, 2.0f * radius);

        // The slot is built round the origin so that the rotation turns it about its own middle;
        // only then is it moved to the screw's centre. Moving first would swing it round the
        // picture's corner.
        juce::Path slot;
        slot.addRectangle (-3.6f, -0.7f, 7.2f, 1.4f);
        g.setColour (Colour (0xff3a3f46));
        g.fillPath (slot, juce::AffineTransform::rotation (angleRadians).translated (centreX, centreY));
    }

    /** The well a rotary knob of the default layout sits in, with a scale of eleven ticks over the
        knob's travel (from 0.6 turn left of the top to 0.6 turn right, as the rotary knob draws). */
    void drawKnobWell (juce::Graphics& g, float centreX, float centreY)
    {
        // Angles run clockwise from the top, with 2 pi added to the right half so that they rise
        // steadily. Start and end lie 0.8 pi, or 144 degrees, either side of the top, and the
        // ticks are 28.8 degrees apart.
        const float start = juce::MathConstants<float>::pi * 1.2f;
        const float end = juce::MathConstants<float>::pi * 2.8f;

        for (int tick = 0; tick <= 10; ++tick)
        {
            const float angle = start + (end - start) * static_cast<float> (tick) / 10.0f;
            const bool major = tick == 0 || tick == 5 || tick == 10;
            const float inner = 22.5f;
            const float outer = major ? 26.0f : 25.0f;
            // Sine for x and minus cosine for y, as y grows downwards. Tick 5 has the angle 2 pi
            // and so the direction (0, -1), straight up; tick 0 gives about (-0.59, 0.81), down
            // and to the left.
            const juce::Point<float> direction (std::sin (angle), -std::cos (angle));

            g.setColour (engraving.withAlpha (major ? 0.85f : 0.5f));
            g.drawLine ({ centreX + direction.x * inner, centreY + direction.y * inner,
                          centreX + direction.x * outer, centreY + direction.y * outer },
                        major ? 1.4f : 1.0f);
        }

        // The well has a radius of 21 and its outline reaches 21.5, which leaves a one pixel gap
        // to the ticks starting at 22.5. Dark at the top and slightly light at the bottom makes it
        // look sunken.
        juce::ColourGradient well (juce::Colours::black.withAlpha (0.55f), centreX, centreY - 21.0f,
                                   juce::Colours::white.withAlpha (0.06f), centreX, centreY + 21.0f, false);
        g.setGradientFill (well);
        g.fillEllipse (centreX - 21.0f, centreY - 21.0f, 42.0f, 42.0f);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.drawEllipse (centreX - 21.0f, centreY - 21.0f, 42.0f, 42.0f, 1.0f);
    }

    // The software image type keeps the drawing in JUCE's own renderer instead of the platform's.
    // The picture is cleared to transparent, which the button and the fader cap rely on outside
    // their rounded shapes.
    juce::Image blankPicture (int width, int height)
    {
        return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    }
} // namespace

juce::Image PanelArtwork::background()
{
    constexpr int width = 593;
    constexpr int height = 242;
    auto picture = blankPicture (width, height);
    // The Graphics draws straight into the picture's pixels, and a JUCE image is a counted
    // reference to them, so returning the picture at the end copies no pixels.
    juce::Graphics g (picture);

    g.setGradientFill (juce::ColourGradient (panelTop, 0.0f, 0.0f, panelBottom, 0.0f, (float) height, false));
    g.fillAll();

    // Brushed metal: faint horizontal streaks of varying brightness.
    std::mt19937 streaks (20231);
    for (int y = 0; y < height; ++y)
    {
        // The remainder is taken from the raw generator output because the C++ standard fixes the
        // sequence of mt19937 but not that of its distributions. One number is drawn per row, so
        // an extra draw would change the rows after it.
        const auto variation = static_cast<float> (streaks() % 1000u) / 1000.0f;
        // Above 0.5 the row is lightened, otherwise darkened, more strongly the further from the
        // middle: 0.9 gives white at 0.02 opacity, 0.1 gives black at 0.032.
        g.setColour (variation > 0.5f ? juce::Colours::white.withAlpha ((variation - 0.5f) * 0.05f)
                                      : juce::Colours::black.withAlpha ((0.5f - variation) * 0.08f));
        g.fillRect (0, y, width, 1);
    }

    // Header: the player's name and a thin accent rule.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.07f), 0.0f, 0.0f,
                                             juce::Colours::transparentWhite, 0.0f, 46.0f, false));
    g.fillRect (0, 0, width, 46);
    // A dark row at 46 with a light row at 47 reads as a groove between the header and the panel.
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRect (0, 46, width, 1);
    g.setColour (juce::Colours::white.withAlpha (0.08f));
    g.fillRect (0, 47, width, 1);
    g.setColour (accent);
    g.fillRoundedRectangle (22.0f, 19.0f, 3.0f, 12.0f, 1.5f);
    drawEngravedText (g, "VANTOR", { 32.0f, 13.0f, 120.0f, 22.0f }, 15.0f, engraving, juce::Justification::centredLeft);
    // The start at 106 is set by hand to follow the first word and is not measured. The two text
    // areas overlap (the first reaches 152), so a longer word or a larger font there needs this
    // number moved.
    drawEngravedText (g, "SAMPLER PLAYER", { 106.0f, 14.0f, 200.0f, 22.0f }, 10.5f, engraving.withAlpha (0.6f),
                      juce::Justification::centredLeft);

    // Screws in the four corners.
    drawScrew (g, 10.0f, 10.0f, 0.4f);
    drawScrew (g, width - 10.0f, 10.0f, 1.3f);
    // The lower pair sits at 163, not at the picture's bottom, because the keyboard recess starts
    // at 177.
    drawScrew (g, 10.0f, 163.0f, 2.1f);
    drawScrew (g, width - 10.0f, 163.0f, 0.9f);

    // The display behind the instrument and group names.
    const juce::Rectangle<float> display (140.0f, 57.0f, 327.0f, 52.0f);
    drawRecess (g, display, 4.0f, Colour (0xff0c1513));
    // Both ends have the same red, green and blue, and only the opacity falls, from 0x2a (about 16
    // percent) to 0. The tint therefore fades without changing its hue.
    g.setGradientFill (juce::ColourGradient (Colour (0x2a5fd0b0), display.getCentreX(), display.getY(),
                                             Colour (0x005fd0b0), display.getCentreX(), display.getBottom(), false));
    g.fillRoundedRectangle (display.reduced (1.0f), 3.0f);
    g.setColour (juce::Colours::white.withAlpha (0.05f));
    g.fillRoundedRectangle (display.getX() + 2.0f, display.getY() + 2.0f, display.getWidth() - 4.0f, 16.0f, 2.0f);

    // The plate of the output meters (479 and 485, 2 x 14 each) and the panic button below them.
    drawRecess (g, { 469.0f, 57.0f, 30.0f, 52.0f }, 4.0f, Colour (0xff15181c));
    for (const float x : { 479.0f, 485.0f })
    {
        g.setColour (Colour (0xff050607));
        // The dark window is one pixel larger than the 2 x 14 meter on each side: for the meter at
        // 479 it covers 478 to 482. The greenish bar inside it is what shows where the meter
        // reveals nothing.
        g.fillRect (x - 1.0f, 66.0f, 4.0f, 16.0f);
        g.setColour (Colour (0xff1d2a22));
        g.fillRect (x, 67.0f, 2.0f, 14.0f);
    }
    // The letters are centred on 478 and 488, two pixels outside the centres of their meters (480
    // and 486), which keeps the two apart.
    drawEngravedText (g, "L", { 474.0f, 57.0f, 8.0f, 9.0f }, 7.0f, engraving.withAlpha (0.7f), juce::Justification::centred);
    drawEngravedText (g, "R", { 484.0f, 57.0f, 8.0f, 9.0f }, 7.0f, engraving.withAlpha (0.7f), juce::Justification::centred);

    // Knob sections: the current group's envelope and the instrument's output.
    drawRecess (g, { 60.0f, 114.0f, 304.0f, 62.0f }, 6.0f, Colour (0x30000000));
    drawRecess (g, { 378.0f, 114.0f, 154.0f, 62.0f }, 6.0f, Colour (0x30000000));

    // The position is the top left corner of a 40 x 40 knob, not its centre.
    struct Knob { float x, y; const char* caption; };
    const Knob knobs[] = { { 75, 123, "ATTACK" }, { 148, 124, "DECAY" }, { 222, 123, "SUSTAIN" },
                           { 309, 124, "RELEASE" }, { 393, 124, "VOLUME" }, { 477, 124, "PAN" } };
    for (const auto& knob : knobs)
    {
        // Half a knob is added to reach the centre: ATTACK at 75, 123 has its well round 95, 143,
        // reaching down to 164.
        drawKnobWell (g, knob.x + 20.0f, knob.y + 20.0f);
        // The 80 pixel area starts 20 pixels left of the knob, so it shares the knob's centre. Its
        // y is fixed, which keeps the captions on one line although the knobs' y differs by a
        // pixel.
        drawEngravedText (g, knob.caption, { knob.x - 20.0f, 165.5f, 80.0f, 10.0f }, 8.5f,
                          engraving.withAlpha (0.8f), juce::Justification::centred);
    }

    // The keyboard slot (the keyboard covers 9, 180 to 583, 240) with a red felt strip on top.
    drawRecess (g, { 6.0f, 177.0f, 581.0f, 64.0f }, 3.0f, Colour (0xff08090a));
    g.setColour (Colour (0xff7a1d1d));
    // The felt takes rows 178 and 179 and so ends just where the keyboard begins at 180.
    g.fillRect (9, 178, 574, 2);

    // A bevel round the whole panel.
    g.setColour (juce::Colours::white.withAlpha (0.10f));
    // Drawn last so that nothing covers the edge. The light frame runs round all four sides, and
    // the dark lines then go over its bottom row and right column, which leaves the light on the
    // top and left.
    g.drawRect (0, 0, width, height, 1);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawHorizontalLine (height - 1, 0.0f, (float) width);
    g.drawVerticalLine (width - 1, 0.0f, (float) height);
    return picture;
}

juce::Image PanelArtwork::button()
{
    auto picture = blankPicture (34, 17);
    juce::Graphics g (picture);

    for (int state = 0; state < 2; ++state)
    {
        const bool pressed = state == 1;
        // Each state has its own 17 pixel cell. The bezel is inset by half a pixel, so its 0.8
        // wide outline reaches from 0.1 to 16.9 and does not spill into the other cell.
        const float left = 17.0f * static_cast<float> (state);
        const juce::Rectangle<float> bezel (left + 0.5f, 0.5f, 16.0f, 16.0f);

        g.setGradientFill (juce::ColourGradient (Colour (0xffb9bec6), bezel.getX(), bezel.getY(),
                                                 Colour (0xff3b4048), bezel.getX(), bezel.getBottom(), false));
        g.fillEllipse (bezel);
        g.setColour (Colour (0xff111316));
        g.drawEllipse (bezel, 0.8f);

        // The pressed cap is a little smaller, 10.8 pixels across instead of 11.6, as if pushed
        // in.
        const auto cap = bezel.reduced (pressed ? 2.6f : 2.2f);
        const Colour capColour = pressed ? Colour (0xffff5a3c) : Colour (0xff9c2a20);
        if (pressed)
        {
            // The glow goes under the cap and is 1.2 pixels larger on each side, so only a ring of
            // it shows, still inside the bezel.
            g.setColour (Colour (0x80ff7a50));
            g.fillEllipse (cap.expanded (1.2f));
        }
        g.setGradientFill (juce::ColourGradient (capColour.brighter (pressed ? 0.5f : 0.35f), cap.getCentreX(), cap.getY(),
                                                 capColour.darker (pressed ? 0.2f : 0.6f), cap.getCentreX(), cap.getBottom(), false));
        g.fillEllipse (cap);

        // A stop square on the cap, and a glint on the upper edge.
        const float square = 4.0f;
        g.setColour (pressed ? Colour (0xfffff2e0) : Colour (0xffe9d8d2).withAlpha (0.85f));
        g.fillRoundedRectangle (cap.getCentreX() - square / 2.0f, cap.getCentreY() - square / 2.0f, square, square, 0.6f);
        g.setColour (juce::Colours::white.withAlpha (pressed ? 0.25f : 0.35f));
        g.fillEllipse (cap.getX() + 2.5f, cap.getY() + 1.0f, cap.getWidth() - 5.0f, 3.0f);
    }
    return picture;
}

juce::Image PanelArtwork::faderKnob()
{
    auto picture = blankPicture (31, 34);
    juce::Graphics g (picture);

    const juce::Rectangle<float> body (1.5f, 1.5f, 28.0f, 31.0f);
    // The shadow ends at 33.5, half a pixel inside the 34 pixel height; a larger offset would be
    // cut off.
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.fillRoundedRectangle (body.translated (0.0f, 1.0f), 3.0f);

    g.setGradientFill (juce::ColourGradient (Colour (0xffeef0f2), 0.0f, body.getY(), Colour (0xff7f858d), 0.0f, body.getBottom(), false));
    g.fillRoundedRectangle (body, 3.0f);

    // Grip ridges above and below the centre line.
    for (int ridge = 0; ridge < 5; ++ridge)
    {
        // The upper ridges start at 5, 7, 9, 11 and 13, the lower ones at 20 to 28. Each is a dark
        // line with a thin light one below it, and the gap from 14.6 to 20 is left for the centre
        // line.
        for (const float y : { 5.0f + 2.0f * (float) ridge, 20.0f + 2.0f * (float) ridge })
        {
            g.setColour (juce::Colours::black.withAlpha (0.22f));
            g.fillRect (4.0f, y, 23.0f, 1.0f);
            g.setColour (juce::Colours::white.withAlpha (0.35f));
            g.fillRect (4.0f, y + 1.0f, 23.0f, 0.6f);
        }
    }

    // The centre line marks the value.
    g.setColour (Colour (0xff16181b));
    g.fillRect (2.5f, 15.5f, 26.0f, 2.0f);
    g.setColour (juce::Colours::white.withAlpha (0.9f));
    // One light row inside the two pixel dark bar leaves half a pixel of dark above and below it.
    g.fillRect (5.0f, 16.0f, 21.0f, 1.0f);

    // The outline comes last so that it covers the ends of the centre bar and the edge of the
    // fill.
    g.setColour (Colour (0xff2a2d31));
    g.drawRoundedRectangle (body, 3.0f, 1.0f);
    return picture;
}

juce::Image PanelArtwork::meterStrip()
{
    auto picture = blankPicture (2, 14);

    for (int y = 0; y < 14; ++y)
    {
        // Rows from the top: two red, three amber, nine green.
        const Colour lit = y < 2 ? Colour (0xffff4a3a) : y < 5 ? Colour (0xfff6c443) : Colour (0xff3ddc84);
        // Pixels are set directly because smoothed shapes would blend colours at this size. With a
        // meter range of -30 to 0 dB at scale 1, a row stands for about 2.1 dB: the first amber
        // row appears near -8.6 dB and the first red one near -2.1 dB.
        picture.setPixelAt (0, y, lit.brighter (0.25f));
        picture.setPixelAt (1, y, lit.darker (0.15f));
    }
    return picture;
}

juce::Image PanelArtwork::vuFilmstrip()
{
    constexpr int side = vuFrameSide;
    constexpr float pivotX = 50.0f;
    constexpr float pivotY = 86.0f;
    constexpr float sweep = 0.64f; // radians either side of upright, at -20 and 0 dB
    // Linear in dB: -20 gives -0.64, -10 gives 0 (upright) and 0 gives 0.64. The scale, the labels
    // and the needle share this function, so they stay aligned when the sweep changes.
    const auto angleOf = [] (float dB) { return -sweep + 2.0f * sweep * (dB + 20.0f) / 20.0f; };
    // Angle 0 points up from the pivot and positive angles lean right, the same convention as
    // JUCE's addCentredArc, which lets arcs and lines use the same angles.
    const auto pointAt = [=] (float angle, float radius) {
        return juce::Point<float> (pivotX + radius * std::sin (angle), pivotY - radius * std::cos (angle));
    };

    // The face is the same in each frame, so it is painted once and copied. The inner block ends
    // its Graphics before the face serves as a source for the strip.
    auto face = blankPicture (side, side);
    {
        juce::Graphics g (face);
        g.setGradientFill (juce::ColourGradient (Colour (0xff3a3e45), 0.0f, 0.0f, Colour (0xff15171a), 0.0f, (float) side, false));
        g.fillRoundedRectangle (0.0f, 0.0f, (float) side, (float) side, 6.0f);

        const juce::Rectangle<float> dial (5.0f, 5.0f, 90.0f, 90.0f);
        g.setGradientFill (juce::ColourGradient (Colour (0xfff7ecd0), 50.0f, 30.0f, Colour (0xffd9c494), 50.0f, 110.0f, true));
        g.fillRoundedRectangle (dial, 3.0f);

        // The red zone from -3 dB to 0 dB.
        juce::Path redZone;
        // With a width of 3 at radius 55 the band covers 53.5 to 56.5, just outside the scale line
        // at 52. It starts at angleOf (-3), about 0.45.
        redZone.addCentredArc (pivotX, pivotY, 55.0f, 55.0f, 0.0f, angleOf (-3.0f), angleOf (0.0f), true);
        g.setColour (Colour (0xffc4291c));
        g.strokePath (redZone, juce::PathStrokeType (3.0f));

        juce::Path scale;
        scale.addCentredArc (pivotX, pivotY, 52.0f, 52.0f, 0.0f, angleOf (-20.0f), angleOf (0.0f), true);
        g.setColour (Colour (0xff2b2621));
        g.strokePath (scale, juce::PathStrokeType (0.9f));

        for (const float dB : { -20.0f, -15.0f, -10.0f, -7.0f, -6.0f, -5.0f, -4.0f, -3.0f, -2.0f, -1.0f, 0.0f })
        {
            // These five values are also the ones labelled below; keep the two lists in step, or a
            // number will stand at a short tick. The mark at -3 keeps the dark colour, since red
            // starts above it.
            const bool major = dB == -20.0f || dB == -10.0f || dB == -5.0f || dB == -3.0f || dB == 0.0f;
            const float angle = angleOf (dB);
            g.setColour (dB > -3.0f ? Colour (0xffb3261a) : Colour (0xff2b2621));
            g.drawLine ({ pointAt (angle, 52.0f), pointAt (angle, major ? 59.0f : 56.5f) }, major ? 1.3f : 0.9f);
        }

        g.setFont (captionFont (8.0f));
        for (const float dB : { -20.0f, -10.0f, -5.0f, -3.0f, 0.0f })
        {
            // Radius 64 puts the numbers beyond the long ticks, which end at 59. The sign is
            // dropped, so -20 is written as 20.
            const auto centre = pointAt (angleOf (dB), 64.0f);
            g.setColour (dB > -3.0f ? Colour (0xffb3261a) : Colour (0xff2b2621));
            g.drawText (juce::String (juce::roundToInt (std::abs (dB))), juce::Rectangle<float> (16.0f, 10.0f).withCentre (centre),
                        juce::Justification::centred, false);
        }

        g.setColour (Colour (0xff2b2621));
        g.setFont (captionFont (12.0f));
        g.drawText ("VU", juce::Rectangle<float> (30.0f, 54.0f, 40.0f, 14.0f), juce::Justification::centred, false);
        g.setFont (captionFont (7.0f));
        g.drawText ("dB", juce::Rectangle<float> (40.0f, 67.0f, 20.0f, 9.0f), juce::Justification::centred, false);
    }

    auto strip = blankPicture (side, side * vuFrameCount);
    juce::Graphics g (strip);
    for (int frame = 0; frame < vuFrameCount; ++frame)
    {
        const float top = static_cast<float> (frame * side);
        g.saveState();
        // Keeps the drawing inside its own frame. Clip regions only intersect, so without the
        // restoreState() at the end of the pass the second frame's region would be empty and
        // nothing more would be drawn.
        g.reduceClipRegion (0, frame * side, side, side);
        g.drawImageAt (face, 0, frame * side);

        // Divided by one less than the frame count so that the last frame lands exactly on 0 dB:
        // frame 0 is -20, frame 29 about -10.17 and frame 59 is 0. The count must be at least 2.
        const float dB = -20.0f + 20.0f * static_cast<float> (frame) / static_cast<float> (vuFrameCount - 1);
        // Points are relative to one frame, so the frame's top is added to y when drawing. The tip
        // at 60 reaches just past the long ticks.
        const auto tip = pointAt (angleOf (dB), 60.0f);
        const auto tail = pointAt (angleOf (dB), 8.0f);
        g.setColour (juce::Colours::black.withAlpha (0.18f));
        g.drawLine (tail.x + 1.5f, tail.y + top + 1.5f, tip.x + 1.5f, tip.y + top + 1.5f, 1.3f);
        g.setColour (Colour (0xff141414));
        g.drawLine (tail.x, tail.y + top, tip.x, tip.y + top, 1.2f);

        // The needle's housing at the bottom, then a glass sheen over the whole dial.
        g.setGradientFill (juce::ColourGradient (Colour (0xff3c4047), 0.0f, top + 78.0f, Colour (0xff17191c), 0.0f, top + 95.0f, false));
        // Painted after the needle to cover its lower end: the tail lies between y 78 and about
        // 79.6, depending on the angle, and the housing begins at 78. The pivot at 86 is hidden as
        // well.
        g.fillRoundedRectangle (5.0f, top + 78.0f, 90.0f, 17.0f, 3.0f);
        g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.22f), 0.0f, top + 5.0f,
                                                 juce::Colours::transparentWhite, 0.0f, top + 45.0f, false));
        g.fillRoundedRectangle (5.0f, top + 5.0f, 90.0f, 40.0f, 3.0f);
        g.restoreState();
    }
    return strip;
}
