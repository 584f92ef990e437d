/*
 * Draws the demo instrument's panel in code and describes its controls in an XML layout. The
 * background holds just the fixed artwork; the controls placed over it come from layout(), which
 * embeds the knob and button pictures as text. Both use the same pixel coordinates, written out
 * separately, so moving a section means moving its controls as well. background() encodes its
 * picture as PNG bytes for the instrument writer.
 */
#include "DemoPanel.h"

#include <cmath>

namespace
{
    const juce::Colour plate (0xff1d2733);
    const juce::Colour plateLight (0xff2b3a4c);
    const juce::Colour well (0xff121820);
    const juce::Colour accent (0xff5fb3e6);
    const juce::Colour cream (0xffe9e4d8);

    // Starts fully transparent, so whatever a drawing leaves uncovered lets the panel show
    // through. The software image type keeps the pixels in ordinary memory whatever the platform's
    // native image type is.
    juce::Image newPicture (int w, int h)
    {
        return juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    }

    // MemoryBlock's encoding is JUCE's own, with the byte count and a dot in front, and not
    // standard Base64; MemoryBlock::fromBase64Encoding is its counterpart.
    juce::String pngBase64 (const juce::Image& picture)
    {
        juce::MemoryOutputStream png;
        juce::PNGImageFormat().writeImageToStream (picture, png);
        return png.getMemoryBlock().toBase64Encoding();
    }

    /** A recessed panel section. */
    void section (juce::Graphics& g, juce::Rectangle<float> area)
    {
        g.setColour (well.withAlpha (0.55f));
        g.fillRoundedRectangle (area, 8.0f);
        g.setColour (plateLight);
        // Half a pixel inwards, the one-pixel outline covers whole pixels and stays sharp.
        g.drawRoundedRectangle (area.reduced (0.5f), 8.0f, 1.0f);
    }
} // namespace

// Paints from back to front, so the display, sections and keyboard slot cover the brushed lines
// beneath them.
juce::Image DemoPanel::backgroundPicture()
{
    auto picture = newPicture (width, height);
    juce::Graphics g (picture);

    g.setGradientFill (juce::ColourGradient (plateLight, 0.0f, 0.0f, plate, 0.0f, (float) height, false));
    g.fillAll();

    // Brushed lines across the plate.
    juce::Random random (1234);
    // Each second row gets a white line of 1.5 to 3.5 percent opacity. The fixed seed keeps the
    // pattern the same from run to run.
    for (int y = 0; y < height; y += 2)
    {
        g.setColour (juce::Colours::white.withAlpha (0.015f + 0.02f * random.nextFloat()));
        g.drawHorizontalLine (y, 0.0f, (float) width);
    }

    // The name display.
    g.setColour (well);
    // Spans y 12 to 68, around the two text labels that layout() puts at y 16 and 44.
    g.fillRoundedRectangle ({ 16.0f, 12.0f, 608.0f, 56.0f }, 6.0f);
    g.setColour (accent.withAlpha (0.6f));
    g.drawRoundedRectangle ({ 16.5f, 12.5f, 607.0f, 55.0f }, 6.0f, 1.0f);

    section (g, { 16.0f, 78.0f, 246.0f, 100.0f });  // envelope
    section (g, { 270.0f, 78.0f, 126.0f, 100.0f }); // output
    section (g, { 404.0f, 78.0f, 228.0f, 100.0f }); // group faders and meters
    section (g, { 16.0f, 186.0f, 608.0f, 44.0f });  // modes and effects

    // The keyboard slot.
    g.setColour (juce::Colours::black);
    // Leaves a border of 4 pixels around the keyboard, which layout() places at 16, 242 with a
    // size of 608 by 76.
    g.fillRoundedRectangle ({ 12.0f, 238.0f, 616.0f, 84.0f }, 4.0f);

    // Screws in the corners.
    for (auto corner : { juce::Point<float> (6, 6), juce::Point<float> (634, 6), juce::Point<float> (6, 324), juce::Point<float> (634, 324) })
    {
        g.setColour (cream.withAlpha (0.5f));
        g.fillEllipse (corner.x - 3.0f, corner.y - 3.0f, 6.0f, 6.0f);
        g.setColour (plate);
        g.drawLine (corner.x - 2.0f, corner.y, corner.x + 2.0f, corner.y, 1.0f);
    }
    return picture;
}

juce::Image DemoPanel::knobFilmstrip()
{
    auto picture = newPicture (knobSide, knobSide * knobFrames);
    juce::Graphics g (picture);
    constexpr float pi = juce::MathConstants<float>::pi;

    for (int frame = 0; frame < knobFrames; ++frame)
    {
        const float top = (float) (frame * knobSide);
        const juce::Rectangle<float> body (6.0f, top + 6.0f, knobSide - 12.0f, knobSide - 12.0f);
        const auto centre = body.getCentre();
        // Dividing by knobFrames - 1 makes the last frame reach exactly 1, and needs at least two
        // frames.
        const float proportion = (float) frame / (knobFrames - 1);
        const float startAngle = -0.75f * pi;
        // Angles run clockwise from straight up, so the sweep goes from -135 to +135 degrees and a
        // proportion of 0.5 points upwards.
        const float angle = startAngle + proportion * 1.5f * pi;

        // The arc travelled so far.
        juce::Path track;
        track.addCentredArc (centre.x, centre.y, 21.0f, 21.0f, 0.0f, startAngle, 0.75f * pi, true);
        g.setColour (well);
        g.strokePath (track, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        // The first frame shows the dark track alone, as no distance has been travelled.
        if (frame > 0)
        {
            juce::Path lit;
            lit.addCentredArc (centre.x, centre.y, 21.0f, 21.0f, 0.0f, startAngle, angle, true);
            g.setColour (accent);
            g.strokePath (lit, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        g.setGradientFill (juce::ColourGradient (cream, body.getX(), body.getY(), cream.darker (0.6f), body.getRight(), body.getBottom(), false));
        g.fillEllipse (body);
        g.setColour (juce::Colours::black.withAlpha (0.4f));
        g.drawEllipse (body, 1.0f);

        // Sine for x and minus cosine for y, because y grows downwards: at angle 0 the tip lies 13
        // pixels above the centre.
        const juce::Point<float> tip (centre.x + 13.0f * std::sin (angle), centre.y - 13.0f * std::cos (angle));
        const juce::Point<float> inner (centre.x + 5.0f * std::sin (angle), centre.y - 5.0f * std::cos (angle));
        g.setColour (plate);
        g.drawLine ({ inner, tip }, 3.0f);
    }
    return picture;
}

// Two cells side by side, the plain state on the left and the highlighted one on the right, each
// inset by 2 pixels so that neighbouring outlines do not touch.
juce::Image DemoPanel::noteButton()
{
    constexpr int side = 28;
    auto picture = newPicture (side * 2, side);
    juce::Graphics g (picture);

    for (int state = 0; state < 2; ++state)
    {
        const juce::Rectangle<float> pad ((float) (state * side) + 2.0f, 2.0f, side - 4.0f, side - 4.0f);
        g.setColour (state == 0 ? plateLight.brighter (0.3f) : accent);
        g.fillRoundedRectangle (pad, 5.0f);
        g.setColour (state == 0 ? well : cream);
        g.drawRoundedRectangle (pad, 5.0f, 1.5f);
    }
    return picture;
}

std::vector<std::uint8_t> DemoPanel::background()
{
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (backgroundPicture(), png);
    const auto* bytes = static_cast<const std::uint8_t*> (png.getData());
    // Copies the bytes out, since the stream that owns them ends with this function.
    return { bytes, bytes + png.getDataSize() };
}

// Builds the document in one string by appending, so the statements and helper calls below must
// run in document order, with the images ahead of the controls.
std::string DemoPanel::layout()
{
    juce::String x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<player width=\"" << width << "\" height=\"" << height << "\">\n"
      << "<images>\n<1>" << pngBase64 (knobFilmstrip()) << "</1>\n<2>" << pngBase64 (noteButton()) << "</2>\n</images>\n";

    // The text goes into the attribute unescaped, so it must not contain a double quote, an
    // ampersand or a less-than sign.
    const auto caption = [&x] (int left, int top, int w, const char* text) {
        x << "<label x=\"" << left << "\" y=\"" << top << "\" width=\"" << w << "\" height=\"14\" 8=\"" << text
          << "\" 5=\"36\" 7=\"11\" 16777957=\"ffb8c4d0\"/>\n";
    };
    const auto knob = [&x, &caption] (int left, int top, int identifier, const char* text) {
        x << "<knob x=\"" << left << "\" y=\"" << top << "\" width=\"48\" height=\"48\" 1=\"1\" 2=\"" << identifier << "\"/>\n";
        // Eight pixels wider than the knob on both sides, which keeps the caption centred: a knob
        // at 28 and its caption at 20 share the centre 52.
        caption (left - 8, top + 48, 64, text);
    };

    x << "<label x=\"28\" y=\"16\" width=\"420\" height=\"28\" 2=\"1\" 7=\"22\" 16777957=\"ffe9e4d8\"/>\n"
      << "<label x=\"28\" y=\"44\" width=\"300\" height=\"18\" 2=\"3\" 7=\"13\" 16777957=\"ff5fb3e6\"/>\n";

    knob (28, 88, 101, "Attack");
    knob (86, 88, 102, "Decay");
    knob (144, 88, 103, "Sustain");
    knob (202, 88, 104, "Release");
    knob (282, 88, 2, "Volume");
    knob (340, 88, 3, "Pan");

    // One fader per group, each bound to its own group by the selection bits.
    const char* groupNames[] = { "Keys", "Shaker", "Key Up" };
    for (int group = 0; group < 3; ++group)
    {
        const int left = 412 + group * 36;
        // The shift yields 1, 2 and 4 for the three groups, so groupNames has to list them in the
        // order in which DemoContent::instrument() adds them.
        x << "<fader x=\"" << left << "\" y=\"84\" width=\"31\" height=\"78\" 2=\"100\" 9=\"" << (1 << group) << "\"/>\n";
        caption (left - 4, 162, 40, groupNames[group]);
    }
    x << "<meter x=\"518\" y=\"88\" width=\"2\" height=\"14\" 2=\"1\" 4=\"-48,0\"/>"
      << "<meter x=\"523\" y=\"88\" width=\"2\" height=\"14\" 2=\"2\" 4=\"-48,0\"/>\n"
      << "<vu x=\"530\" y=\"78\" 2=\"33\" 11=\"60\"/>\n";

    // The keyboard's 36 to 96 equals the span of the Keys ranges, which leaves the shaker's keys
    // 24 to 35 outside it.
    x << "<combo x=\"26\" y=\"196\" width=\"96\" height=\"24\" 2=\"3\"/>\n"
      << "<combo x=\"130\" y=\"196\" width=\"108\" height=\"24\" 2=\"4\"/>\n"
      << "<combo x=\"246\" y=\"196\" width=\"132\" height=\"24\" 2=\"200\"/>\n"
      << "<button x=\"388\" y=\"196\" width=\"56\" height=\"24\" 2=\"200\" 3=\"1\" 8=\"Drive\"/>\n"
      << "<button x=\"450\" y=\"196\" width=\"56\" height=\"24\" 2=\"203\" 3=\"1\" 8=\"Reverb\"/>\n"
      << "<button x=\"512\" y=\"196\" width=\"24\" height=\"24\" 2=\"10\" 10=\"60\" 1=\"2\"/>\n"
      << "<button x=\"540\" y=\"196\" width=\"24\" height=\"24\" 2=\"10\" 10=\"64\" 1=\"2\"/>\n"
      << "<button x=\"568\" y=\"196\" width=\"24\" height=\"24\" 2=\"10\" 10=\"67\" 1=\"2\"/>\n"
      << "<button x=\"598\" y=\"198\" width=\"20\" height=\"20\" 2=\"9\" 1=\"0\"/>\n"
      << "<keyboard x=\"16\" y=\"242\" width=\"608\" height=\"76\" 4=\"36,96\" 3=\"1\"/>\n"
      << "</player>";
    return x.toStdString();
}
