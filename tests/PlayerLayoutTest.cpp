/*
 * Tests how the player panel is built from a layout document. Each test puts XML into an
 * instrument, lets the panel load it, and inspects the resulting controls, their properties, the
 * pictures kept and the messages reported. Numeric attribute names from the layout serve as
 * property names on the controls, which is how the tests see what was read. Well-formed but odd
 * input has to load silently with fallbacks, while a malformed document gives one message and an
 * empty panel. The last tests feed damaged image data straight to the picture decoder.
 */
#include "DemoContent.h"
#include "DemoPanel.h"
#include "instrument/MInstrument.h"
#include "support/ScriptedInteraction.h"
#include "ui/CKnob.h"
#include "ui/CPlayerGUI.h"
#include "ui/DefaultLayout.h"
#include "ui/RFader.h"
#include "ui/RLevelMeter.h"
#include "ui/RVUMeter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
    /** A picture in the layout's base-64 form: the byte count, a full stop, then the PNG. */
    juce::String base64Png (int width, int height)
    {
        // The software image type keeps the pixels in ordinary memory, so the encoded picture
        // doesn't depend on the platform's native image kind.
        juce::Image picture (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        picture.clear (picture.getBounds(), juce::Colours::orange);
        juce::MemoryOutputStream png;
        juce::PNGImageFormat().writeImageToStream (picture, png);
        return png.getMemoryBlock().toBase64Encoding();
    }

    // Bundles an instrument, a message recorder and the panel under test. Construction performs
    // one load; a test that needs another changes the instrument and calls loadLayout again.
    struct PanelFixture
    {
        explicit PanelFixture (const std::string& layout)
        {
            // The members are complete when this body runs, so the panel already refers to the
            // instrument and the load sees the layout set here.
            instrument.layoutXml = layout;
            panel.loadLayout();
        }

        template <typename Kind>
        int count() const
        {
            int n = 0;
            // The cast also accepts classes derived from Kind, so this counts by behaviour rather
            // than by exact type.
            for (auto* control : panel.controls())
                n += dynamic_cast<Kind*> (control) != nullptr ? 1 : 0;
            return n;
        }

        // The declaration order matters: the panel is constructed from the two members above it,
        // and since destruction runs in reverse it goes first, while both still exist.
        MInstrument instrument;
        std::shared_ptr<ScriptedInteraction> messages = std::make_shared<ScriptedInteraction>();
        CPlayerGUI panel { instrument, nullptr, messages };
    };
} // namespace

TEST (PlayerLayout, TheDefaultLayoutIsTheDocumentNewInstrumentsHaveAlwaysCarried)
{
    const auto& text = DefaultLayout::text();
    // The size pins the document to the byte, so even a changed space is noticed.
    EXPECT_EQ (text.size(), 1036u);
    // rfind with position 0 can match only at the start, which makes this a prefix test without
    // searching the rest of the text.
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<player width=\"593\" height=\"242\">\n<images/>\n", 0), 0u);
    EXPECT_NE (text.find ("2=\"1\"/><meter x=\"485\""), std::string::npos);
    // The closing tag has nine characters, so nothing may follow it, not even a line break.
    EXPECT_EQ (text.substr (text.size() - 9), "</player>");
}

TEST (PlayerLayout, AnInstrumentWithoutLayoutShowsTheDefaultPanel)
{
    PanelFixture f ("");
    const auto& panel = f.panel;

    EXPECT_EQ (panel.getWidth(), 593);
    EXPECT_EQ (panel.getHeight(), 242);
    // The twelve are the sum of the kinds checked below: two labels, one keyboard, six knobs, one
    // button and two meters.
    EXPECT_EQ (panel.controls().size(), 12);
    EXPECT_EQ (panel.labelControls().size(), 2);
    EXPECT_EQ (panel.keyboardControls().size(), 1);
    ASSERT_EQ (panel.knobControls().size(), 6);
    EXPECT_EQ (f.count<CKnob>(), 0) << "knobs without a picture are plain sliders";
    ASSERT_EQ (panel.buttonControls().size(), 1);
    EXPECT_NE (dynamic_cast<juce::ImageButton*> (panel.buttonControls()[0]), nullptr);
    EXPECT_EQ ((int) panel.buttonControls()[0]->getProperties()["1"], 0);
    EXPECT_EQ (panel.meterControls().size(), 2);
    EXPECT_EQ (f.count<RVUMeter>(), 0);
    EXPECT_TRUE (panel.pictures().isEmpty());
    // An empty layout is a normal state that falls back to the default, not an error worth a
    // message.
    EXPECT_TRUE (f.messages->messages.isEmpty());

    const auto* name = panel.labelControls()[0];
    EXPECT_EQ (name->getBounds(), juce::Rectangle<int> (173, 62, 286, 21));
    EXPECT_EQ (name->findColour (juce::Label::textColourId), juce::Colours::white);
    EXPECT_EQ ((int) name->getProperties()["2"], 1);

    const auto* keyboard = panel.keyboardControls()[0];
    EXPECT_EQ (keyboard->getRangeStart(), 36);
    EXPECT_EQ (keyboard->getRangeEnd(), 95);

    const auto* attack = panel.knobControls()[0];
    EXPECT_EQ ((int) attack->getProperties()["2"], 101);
    // A knob without a picture attribute gets no such property at all, rather than a default
    // number.
    EXPECT_FALSE (attack->getProperties().contains ("1"));
    EXPECT_EQ (attack->findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0x7fdadadcu));
    // Colours are applied to the control and also kept as written, under the attribute's own name.
    // That name is the colour ID plus 100, here 16782098 + 100.
    EXPECT_EQ (attack->getProperties()["16782198"].toString(), "66dfc4c4");
}

TEST (PlayerLayout, LayoutDocumentsFollowTheElementAndAttributeRules)
{
    // The element's name is the picture's number. Strict XML forbids names that begin with a
    // digit, so the layout reader has to accept them on its own account.
    const auto picture = [] (const char* name, int w, int h) {
        return juce::String ("<") + name + ">" + base64Png (w, h) + "</" + name + ">";
    };

    // One rule with the smallest layout that shows it; the check runs on a freshly loaded panel.
    struct Case
    {
        const char* what;
        juce::String layout;
        std::function<void (PanelFixture&)> check;
    };

    const Case cases[] = {
        { "element names ignore letter case",
          "<PLAYER width=\"300\" height=\"100\"><Label/><KNOB/></PLAYER>",
          [] (PanelFixture& f) {
              EXPECT_EQ (f.panel.getWidth(), 300);
              EXPECT_EQ (f.panel.labelControls().size(), 1);
              EXPECT_EQ (f.panel.knobControls().size(), 1);
          } },
        { "attribute names are exact: a capitalised width is not read",
          "<Player Width=\"300\" height=\"100\"/>",
          [] (PanelFixture& f) { EXPECT_EQ (f.panel.getWidth(), 600); EXPECT_EQ (f.panel.getHeight(), 100); } },
        { "no size gives 600 x 250, and a control without size is 50 x 50",
          "<player><combo x=\"3\" y=\"4\"/></player>",
          [] (PanelFixture& f) {
              // The panel and its controls have separate fallbacks: 600 x 250 for the panel, 50 x
              // 50 for the combo, whose position is still read.
              EXPECT_EQ (f.panel.getBounds().getWidth(), 600);
              EXPECT_EQ (f.panel.getHeight(), 250);
              ASSERT_EQ (f.panel.comboControls().size(), 1);
              EXPECT_EQ (f.panel.comboControls()[0]->getBounds(), juce::Rectangle<int> (3, 4, 50, 50));
          } },
        { "a picture declared after its control is not found, but stays for the control's number",
          "<player><fader 1=\"4\"/><images>" + picture ("4", 10, 20) + "</images></player>",
          [] (PanelFixture& f) {
              ASSERT_EQ (f.panel.faderControls().size(), 1);
              // Elements take effect in document order. The fader is made before picture 4 is
              // read, so its thumb has the built-in width of 31 and not the picture's 10.
              EXPECT_EQ (f.panel.faderControls()[0]->thumbBounds().getWidth(), 31) << "the built-in fader knob";
              // The picture stays because the fader still names number 4, although it doesn't draw
              // with it. Whether a picture is kept depends on the number, not on its being shown.
              EXPECT_EQ (f.panel.pictures().size(), 1);
          } },
        { "of two pictures with one number, controls get the first",
          "<player><images>" + picture ("3", 8, 8) + picture ("3", 16, 16) + "</images><knob 1=\"3\"/></player>",
          [] (PanelFixture& f) {
              // The 8 pixel picture came first; a width of 16 would mean the later duplicate had
              // replaced it.
              EXPECT_EQ (f.panel.findImage (3).getWidth(), 8);
              EXPECT_EQ (f.count<CKnob>(), 1);
              // The knob keeps the fallback size of 50 and doesn't shrink to its picture.
              EXPECT_EQ (f.panel.knobControls()[0]->getWidth(), 50);
          } },
        { "knob picture -1 is a plain slider, -2 a filmstrip knob without picture",
          "<player><knob 1=\"-1\"/><knob 1=\"-2\"/></player>",
          [] (PanelFixture& f) {
              ASSERT_EQ (f.panel.knobControls().size(), 2);
              // Negative numbers are not treated alike: -1 counts as no picture, while -2 still
              // selects the filmstrip class and stays on the control as its property.
              EXPECT_EQ (dynamic_cast<CKnob*> (f.panel.knobControls()[0]), nullptr);
              EXPECT_NE (dynamic_cast<CKnob*> (f.panel.knobControls()[1]), nullptr);
              EXPECT_EQ ((int) f.panel.knobControls()[1]->getProperties()["1"], -2);
          } },
        { "a colour is named by its ID plus 100",
          "<player><label 16777957=\"ff00ff00\"/><label 16777857=\"ff00ff00\"/></player>",
          [] (PanelFixture& f) {
              // The text colour's ID is 16777857, so the layout has to say 16777957. The second
              // label uses the bare ID, which names a different colour, and its text must not turn
              // green.
              EXPECT_EQ (f.panel.labelControls()[0]->findColour (juce::Label::textColourId), juce::Colour (0xff00ff00u));
              EXPECT_NE (f.panel.labelControls()[1]->findColour (juce::Label::textColourId), juce::Colour (0xff00ff00u));
              EXPECT_EQ (f.panel.labelControls()[0]->getProperties()["16777957"].toString(), "ff00ff00");
          } },
        { "a label without justification draws at the top left",
          "<player><label/><label 5=\"36\"/></player>",
          [] (PanelFixture& f) {
              // No flags at all means top left. JUCE's own label default is centred left, so the
              // loader has to set this explicitly.
              EXPECT_EQ (f.panel.labelControls()[0]->getJustificationType().getFlags(), 0);
              // 36 is the sum of JUCE's flags for horizontal centring, 4, and vertical centring,
              // 32.
              EXPECT_EQ (f.panel.labelControls()[1]->getJustificationType(), juce::Justification::centred);
          } },
        { "group selection 0 is kept as written, -1 is not kept",
          "<player><knob 9=\"0\"/><knob 9=\"-1\"/></player>",
          [] (PanelFixture& f) {
              // Zero is a real selection, so a test for truth instead of for -1 would lose it. It
              // is compared as text to tell a stored 0 from a missing property, which would also
              // convert to the number 0.
              EXPECT_EQ (f.panel.knobControls()[0]->getProperties()["9"].toString(), "0");
              EXPECT_FALSE (f.panel.knobControls()[1]->getProperties().contains ("9"));
          } },
        { "identifiers: a number of 0 or more is an int, a negative one is text",
          "<player><button 2=\"11\"/><button 2=\"-5\"/><button/></player>",
          [] (PanelFixture& f) {
              // The type of the stored value matters here, not only its content: code that reads
              // the property can tell an identifier from text by it. A button without the
              // attribute has no property.
              EXPECT_TRUE (f.panel.buttonControls()[0]->getProperties()["2"].isInt());
              EXPECT_TRUE (f.panel.buttonControls()[1]->getProperties()["2"].isString());
              EXPECT_FALSE (f.panel.buttonControls()[2]->getProperties().contains ("2"));
          } },
        { "a VU meter's frame count: 1 keeps the picture's and the layout's size, 12 cuts twelve frames",
          "<player><vu 11=\"1\" height=\"70\"/><vu 11=\"12\"/></player>",
          [] (PanelFixture& f) {
              // With one frame the layout's height of 70 stands. The twelve-frame meter gives no
              // height, yet comes out 500 high instead of with the usual fallback of 50.
              EXPECT_EQ (f.panel.meterControls()[0]->getBounds().getHeight(), 70);
              EXPECT_EQ (f.panel.meterControls()[1]->getBounds().getHeight(), 500);
          } },
        { "unknown elements are skipped and the rest is read",
          "<player><dial/><meter 3=\"1\"/><toast/><fader 3=\"1\"/></player>",
          [] (PanelFixture& f) { EXPECT_EQ (f.panel.controls().size(), 2); } },
        { "pictures no control uses are released; broken ones are left out",
          "<player><images>" + picture ("1", 4, 4) + "<2>12.AAAA</2><3>-5.AAAA</3><4>not a picture</4></images><button 1=\"2\"/></player>",
          [] (PanelFixture& f) {
              // Picture 1 is intact but no control names it. Picture 2 is named by the button but
              // announces 12 bytes and carries four characters, and picture 3 has a negative
              // length. The button is still created, just without an image.
              EXPECT_TRUE (f.panel.pictures().isEmpty());
              ASSERT_EQ (f.panel.buttonControls().size(), 1);
          } },
        { "absurd sizes are held to the panel's bounds",
          "<player width=\"999999999\" height=\"-5\"><label width=\"2000000000\" x=\"-2000000000\"/></player>",
          [] (PanelFixture& f) {
              // Sizes are clamped, not rejected: too large becomes the maximum side and negative
              // becomes 0. The label's width is held to the same maximum.
              EXPECT_EQ (f.panel.getWidth(), CPlayerGUI::maxPanelSidePixels);
              EXPECT_EQ (f.panel.getHeight(), 0);
              EXPECT_EQ (f.panel.labelControls()[0]->getWidth(), CPlayerGUI::maxPanelSidePixels);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PanelFixture f (c.layout.toStdString());
        // Holds for the whole table: unknown elements, broken pictures and absurd sizes are
        // tolerated without a message to the user.
        EXPECT_TRUE (f.messages->messages.isEmpty()) << f.messages->messages.joinIntoString ("; ");
        c.check (f);
    }
}

TEST (PlayerLayout, ABadDocumentIsReportedAndLeavesAnEmptyPanelOfUnchangedSize)
{
    struct Case
    {
        std::string layout;
        const char* expectedTitle;
    };
    // The document with a panel root is well formed and only lacks the player node, hence its
    // different title. The 5000 opening brackets and the 100000 nested elements check that size or
    // depth alone can't exhaust the reader: a parser that calls itself for each level would risk
    // running out of stack.
    const Case cases[] = {
        { "<player><label", "Layout XML Format Error" },
        { "not xml at all", "Layout XML Format Error" },
        { "<panel width=\"10\"/>", "Vantor Sampler Player: No Player Node found" },
        { "<player><knob x=\"1\"/></pla y=\"2\"/></player>", "Layout XML Format Error" },
        { "<player><label></player>", "Layout XML Format Error" },
        { std::string (5000, '<'), "Layout XML Format Error" },
        { "<player>" + [] { std::string s; for (int i = 0; i < 100000; ++i) s += "<a>"; return s; }(), "Layout XML Format Error" },
        // The framework's parser runs on without end on these.
        { "<player><?x?>b</player>", "Layout XML Format Error" },
        { "<player><label/><?pi data?></player>", "Layout XML Format Error" },
        { "<player><!DOCTYPE x></player>", "Layout XML Format Error" },
        { "<?xml version=\"1.0\"?><?x?><player/>", "Layout XML Format Error" },
    };

    for (const auto& c : cases)
    {
        // Shortened to 40 characters, because some of these documents are hundreds of kilobytes
        // long.
        SCOPED_TRACE (c.layout.substr (0, 40));
        // Loads a good layout first, so the failing load has something to clear: a label, and a
        // size that differs from the 600 x 250 fallback.
        PanelFixture f ("<player width=\"123\" height=\"45\"><label/></player>");
        f.instrument.layoutXml = c.layout;
        f.panel.loadLayout();

        // Exactly one message, so the good load before it was silent and the failure isn't
        // reported twice.
        ASSERT_EQ (f.messages->messages.size(), 1);
        EXPECT_TRUE (f.messages->messages[0].startsWith (c.expectedTitle)) << f.messages->messages[0];
        EXPECT_TRUE (f.panel.controls().isEmpty());
        EXPECT_EQ (f.panel.getWidth(), 123);
        // The list of controls being empty isn't enough; the old label must also have left the
        // component tree, or it would still be drawn.
        EXPECT_EQ (f.panel.getNumChildComponents(), 0);
    }
}

TEST (PlayerLayout, TheThemeColourHighlightsMenusUntilALayoutWithAColourChangesIt)
{
    // This object is shared by the whole process, so a colour set by one panel is seen by the
    // next. The order of the two fixtures below depends on that.
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();

    PanelFixture bright ("");
    // The fixture has already loaded once with the instrument's initial theme, so the new colour
    // takes effect only through the second load.
    bright.instrument.settings.themeColour = 0xffeeeeeeu;
    bright.panel.loadLayout();
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0xffeeeeeeu));
    // The highlight is light grey, so the menu text on it has to be black to stay readable.
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedTextColourId), juce::Colours::black);

    PanelFixture clear ("");
    // The alpha byte is 0, so this counts as no theme colour. The highlight set by the first panel
    // has to remain, rather than become a transparent one.
    clear.instrument.settings.themeColour = 0x00123456u;
    clear.panel.loadLayout();
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0xffeeeeeeu));
}

TEST (PlayerLayout, TheDemoPanelUsesEveryPictureItCarriesAndReportsNothing)
{
    const auto demo = DemoContent::instrument();
    PanelFixture f (demo.layoutXml);

    EXPECT_TRUE (f.messages->messages.isEmpty()) << f.messages->messages.joinIntoString ("; ");
    EXPECT_EQ (f.panel.getWidth(), DemoPanel::width);
    // Pictures that no control names are dropped after loading, so two left over means both are in
    // use.
    EXPECT_EQ (f.panel.pictures().size(), 2);
    EXPECT_EQ (f.count<CKnob>(), 6);
    EXPECT_EQ (f.panel.faderControls().size(), 3);
    EXPECT_EQ (f.count<RVUMeter>(), 1);
    EXPECT_EQ (f.panel.keyboardControls().size(), 1);
    // Index 2 is the third meter; an access to it relies on the demo layout placing its VU meter
    // after two others.
    EXPECT_TRUE (f.panel.getLocalBounds().contains (f.panel.meterControls()[2]->getBounds())) << "the VU meter fits on the panel";
}

TEST (PlayerLayout, CorruptPictureBytesAreLeftOutAndIntactOnesKeepTheirPixels)
{
    juce::Image picture (juce::Image::ARGB, 16, 16, true, juce::SoftwareImageType());
    // Half-transparent red makes the comparison stricter, because such pixels go through alpha
    // premultiplication, where two readers could round differently.
    picture.clear ({ 0, 0, 16, 16 }, juce::Colour (0x80ff0000u));
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream (picture, png);
    const juce::MemoryBlock intact = png.getMemoryBlock();

    const auto decoded = CPlayerGUI::decodePicture (intact.getData(), intact.getSize());
    ASSERT_TRUE (decoded.isValid());
    // The expected pixel comes from JUCE's reader and not from the colour above, since the stored
    // value may differ slightly from the original after premultiplication.
    const auto byTheFramework = juce::ImageFileFormat::loadFrom (intact.getData(), intact.getSize());
    EXPECT_EQ (decoded.getPixelAt (3, 3), byTheFramework.getPixelAt (3, 3)) << "the same pixels as the framework's reader";

    // Starts behind the 8-byte PNG signature, so the damage lands in the chunks rather than in the
    // format check, and a step of 7 reaches lengths, types, data and checksums at varying offsets.
    for (size_t position = 8; position < intact.getSize(); position += 7)
    {
        SCOPED_TRACE (position);
        juce::MemoryBlock corrupt = intact;
        // XOR with a non-zero value changes the byte whatever it was, so no round runs on intact
        // data by accident.
        static_cast<char*> (corrupt.getData())[position] ^= 0x5a;
        const auto result = CPlayerGUI::decodePicture (corrupt.getData(), corrupt.getSize());
        // A damaged file may be refused or still decode, as not each byte matters to the image. If
        // it decodes, it must still have 16 * 16 = 256 pixels.
        if (result.isValid())
            EXPECT_EQ (result.getWidth() * result.getHeight(), 256);
    }

    // The header declares 0x7fffffff pixels for each side, far more than could be allocated. The
    // decoder has to answer with an invalid image instead of trying.
    const char tooLarge[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x7f\xff\xff\xff\x7f\xff\xff\xff\x08\x06\0\0\0";
    EXPECT_FALSE (CPlayerGUI::decodePicture (tooLarge, sizeof (tooLarge)).isValid());
}

TEST (PlayerLayout, CorruptJpegAndGifPicturesNeverBringThePanelDown)
{
    // Without an alpha channel, since JPEG can't store one. Only the left half, up to x = 19, is
    // orange.
    juce::Image picture (juce::Image::RGB, 40, 30, true, juce::SoftwareImageType());
    picture.clear ({ 0, 0, 20, 30 }, juce::Colours::orange);
    for (juce::ImageFileFormat* format : std::initializer_list<juce::ImageFileFormat*> { new juce::JPEGImageFormat(), new juce::GIFImageFormat() })
    {
        // Takes over the format created in the list, so it is deleted on the continue below as
        // well.
        std::unique_ptr<juce::ImageFileFormat> owned (format);
        juce::MemoryOutputStream out;
        // A format that can't write images yields no sample to damage, so it is passed over and
        // not counted as a failure.
        if (! format->writeImageToStream (picture, out))
            continue;
        const juce::MemoryBlock intact = out.getMemoryBlock();
        // The fixed seed repeats the same damage on each run, so a crash can be reproduced.
        juce::Random random (7);
        for (int round = 0; round < 3000; ++round)
        {
            juce::MemoryBlock corrupt = intact;
            // Changes one to four bytes per round. The XOR value lies between 1 and 255, so a
            // single hit is sure to alter its byte.
            for (int k = 0; k < 1 + round % 4; ++k)
                static_cast<char*> (corrupt.getData())[random.nextInt ((int) corrupt.getSize())] ^= (char) (1 + random.nextInt (255));
            // The result is ignored on purpose: for damaged input any answer will do as long as
            // the call returns.
            CPlayerGUI::decodePicture (corrupt.getData(), corrupt.getSize());
            // The cut lies between 0 and one byte short of the full size, so truncated data and an
            // empty buffer are both possible input.
            const auto cut = (size_t) random.nextInt ((int) corrupt.getSize());
            CPlayerGUI::decodePicture (corrupt.getData(), cut);
        }

        const auto decoded = CPlayerGUI::decodePicture (intact.getData(), intact.getSize());
        ASSERT_TRUE (decoded.isValid());
        EXPECT_EQ (decoded.getWidth(), 40);
        // The pixel at x = 5 lies in the orange half. JPEG is lossy, hence a tolerance of 8
        // instead of an exact match.
        EXPECT_NEAR (decoded.getPixelAt (5, 5).getRed(), juce::Colours::orange.getRed(), 8);
    }
}
