/*
 * Turns an instrument's layout text into live controls on a panel painted with the instrument's
 * colour and background picture. loadLayout drives it: it clears the panel, decodes the
 * background, checks and parses the markup, then walks the root's children in document order,
 * reading pictures and creating controls as it meets them. Instrument pictures pass through
 * decodePicture, which checks the declared size before a decoder runs. Attributes are recorded in
 * a control's properties as well as applied, and releaseUnusedPictures reads the picture numbers
 * back from there. Limits on nesting, counts, sizes and pixels bound the work that one layout can
 * cause.
 */
#include "CPlayerGUI.h"

#include "BuiltInPictures.h"
#include "CKnob.h"
#include "CPlayerKeyboard.h"
#include "DefaultLayout.h"
#include "PanelBinding.h"
#include "RFader.h"
#include "RLevelMeter.h"
#include "RVUMeter.h"
#include "instrument/MInstrument.h"
#include "processor/UserInteraction.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace
{
    /** The colour IDs a layout may set, each through the attribute named by the ID plus 100. */
    constexpr int layoutColourIds[] = {
        juce::Slider::rotarySliderOutlineColourId,
        juce::Slider::rotarySliderFillColourId,
        juce::TextButton::buttonColourId,
        juce::TextButton::buttonOnColourId,
        juce::Label::textColourId,
        juce::MidiKeyboardComponent::whiteNoteColourId,
        juce::MidiKeyboardComponent::blackNoteColourId,
        juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
        juce::MidiKeyboardComponent::keyDownOverlayColourId,
        juce::MidiKeyboardComponent::keySeparatorLineColourId,
        juce::ComboBox::textColourId,
        juce::ComboBox::outlineColourId,
        juce::ComboBox::buttonColourId,
        juce::ComboBox::arrowColourId,
        juce::ComboBox::backgroundColourId,
    };

    constexpr int defaultPanelWidth = 600;
    constexpr int defaultPanelHeight = 250;
    constexpr int defaultControlSize = 50;
    // Stands for a missing attribute "1". Knobs and buttons then become plain framework controls;
    // faders and meters look the number up, find nothing and take a built-in picture.
    constexpr int noPicture = -1;

    bool hasTag (const juce::XmlElement& element, const char* name)
    {
        return element.getTagName().equalsIgnoreCase (name);
    }

    /** Checks the document's markup before the framework's parser sees it: elements nest at
        most `maxDepth` deep, every tag is closed, and every end tag names the element it ends.
        The parser recurses once per level and can loop on a mismatched end tag. Returns what is
        wrong, or an empty string. */
    juce::String markupProblem (const juce::String& text, int maxDepth)
    {
        // The text ends in a zero byte, so the checks below can look past i without comparing with
        // the length: a comparison stops at the zero.
        const auto* s = text.toRawUTF8();
        const size_t length = std::strlen (s);
        std::vector<std::string> open;
        // Needed beside the stack of open elements, because that stack is empty again once the
        // root element has ended.
        bool seenElement = false;
        size_t i = 0;

        // Moves i just behind the next terminator; when there is none, i stays where it is and the
        // caller gives up.
        const auto skipPast = [&] (const char* terminator) {
            const char* found = std::strstr (s + i, terminator);
            if (found == nullptr)
                return false;
            i = (size_t) (found - s) + std::strlen (terminator);
            return true;
        };
        const auto isNameEnd = [] (char c) {
            return c == 0 || c == '>' || c == '/' || std::isspace ((unsigned char) c) != 0;
        };

        while (i < length)
        {
            if (s[i] != '<')
            {
                ++i;
                continue;
            }

            // The framework's parser reads a processing instruction only as the XML declaration
            // and a declaration only before the first element; anywhere else it can run on
            // without end, so both are refused there.
            const bool comment = std::strncmp (s + i, "<!--", 4) == 0, characterData = std::strncmp (s + i, "<![CDATA[", 9) == 0;
            // strspn counts the leading white space, so a larger i means that something stands
            // before this tag. With two blanks in front, "<?xml" at index 2 passes and the same
            // text further on is refused.
            if (s[i + 1] == '?' && (i > std::strspn (s, " \t\r\n") || std::strncmp (s + i, "<?xml", 5) != 0))
                return "a processing instruction other than the XML declaration at its start";
            if (s[i + 1] == '!' && ! comment && ! characterData && (! open.empty() || seenElement))
                return "a declaration after the first element";
            if (s[i + 1] == '?' || s[i + 1] == '!')
            {
                // Each kind needs its own terminator: a comment or character data may hold '>' or
                // whole tags, which would otherwise be read as markup.
                const char* terminator = s[i + 1] == '?' ? "?>" : s[i + 2] == '-' ? "-->" : s[i + 2] == '[' ? "]]>" : ">";
                if (! skipPast (terminator))
                    return "an unterminated declaration or comment";
                continue;
            }

            const bool endTag = s[i + 1] == '/';
            size_t nameStart = i + (endTag ? 2 : 1);
            size_t nameEnd = nameStart;
            // The zero byte counts as a name end, so a name cut off by the end of the text stops
            // here too.
            while (! isNameEnd (s[nameEnd]))
                ++nameEnd;
            const std::string name (s + nameStart, nameEnd - nameStart);
            if (name.empty())
                return "a tag without a name";

            if (endTag)
            {
                size_t after = nameEnd;
                while (std::isspace ((unsigned char) s[after]) != 0)
                    ++after;
                if (s[after] != '>')
                    return "a malformed end tag </" + juce::String (name) + ">";
                // Only the innermost open element may end, so "<a><b></a>" is refused because b is
                // on top. The comparison respects case, unlike hasTag.
                if (open.empty() || open.back() != name)
                    return "the end tag </" + juce::String (name) + "> ends no open element of that name";
                open.pop_back();
                i = after + 1;
                continue;
            }

            // The attributes, up to the end of the tag; quoted values may hold any character.
            size_t j = nameEnd;
            char quote = 0;
            // A '>' inside quotes does not end the tag, and a quote of the other kind inside a
            // value is plain text. In <label 8="a>b"/> the tag ends at the second '>'.
            while (s[j] != 0 && (quote != 0 || s[j] != '>'))
            {
                if (quote != 0 && s[j] == quote)
                    quote = 0;
                else if (quote == 0 && (s[j] == '"' || s[j] == '\''))
                    quote = s[j];
                ++j;
            }
            if (s[j] == 0)
                return "the tag <" + juce::String (name) + "> is not closed";

            seenElement = true;
            // A self-closed element holds nothing and waits for no end tag, so it is neither
            // stacked nor counted. The root counts as the first level.
            if (s[j - 1] != '/')
            {
                open.push_back (name);
                if ((int) open.size() > maxDepth)
                    return "the layout's elements are nested more than " + juce::String (maxDepth) + " deep";
            }
            i = j + 1;
        }

        if (! open.empty())
            return "the element <" + juce::String (open.back()) + "> is not closed";
        return {};
    }

    // The first byte is the most significant: 0x01, 0x02 gives 258. Four bytes are the most that
    // the result can hold.
    juce::uint32 readBigEndian (const juce::uint8* bytes, int count)
    {
        juce::uint32 value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | bytes[i];
        return value;
    }

    /** The pixel size a PNG, GIF or JPEG header declares; false when the bytes are none of them. */
    bool declaredPictureSize (const juce::uint8* bytes, size_t size, juce::int64& width, juce::int64& height)
    {
        static constexpr juce::uint8 pngSignature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
        // In a PNG the signature (8 bytes) and the first chunk's length and type (4 each) come
        // before the width at byte 16 and the height at byte 20, hence the minimum of 24 bytes.
        if (size >= 24 && std::equal (std::begin (pngSignature), std::end (pngSignature), bytes))
        {
            width = readBigEndian (bytes + 16, 4);
            height = readBigEndian (bytes + 20, 4);
            return true;
        }

        if (size >= 10 && bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F')
        {
            // GIF stores its sizes with the low byte first: 0x2c, 0x01 is 44 + 256 = 300.
            width = bytes[6] | (bytes[7] << 8);
            height = bytes[8] | (bytes[9] << 8);
            return true;
        }

        if (size >= 4 && bytes[0] == 0xff && bytes[1] == 0xd8)
        {
            // Walk the segments up to the first start-of-frame marker, which holds the size.
            size_t position = 2;
            // Nine bytes are what a frame header needs up to the end of its width: marker 2,
            // length 2, precision 1, height 2, width 2. The check also covers the length read for
            // other segments.
            while (position + 9 <= size && bytes[position] == 0xff)
            {
                const auto marker = bytes[position + 1];
                // The three excluded codes lie in the same range but mark tables or a reserved
                // segment, which hold no picture size.
                const bool startOfFrame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
                if (startOfFrame)
                {
                    height = readBigEndian (bytes + position + 5, 2);
                    width = readBigEndian (bytes + position + 7, 2);
                    return true;
                }
                // The length counts its own two bytes but not the marker's, so a segment of length
                // 16 at position 2 leads to position 20. The step is at least 2, so even a length
                // of zero cannot stall the loop.
                position += 2 + readBigEndian (bytes + position + 2, 2);
            }
        }
        return false;
    }

    /** Decodes PNG bytes with the reference library's self-contained reader, which reports a
        corrupt stream as a failure (the framework's own PNG path can crash on one here). */
    juce::Image decodePng (const void* data, size_t size)
    {
        png_image reader;
        // The library expects a cleared structure with its version filled in before the first
        // call.
        std::memset (&reader, 0, sizeof (reader));
        reader.version = PNG_IMAGE_VERSION;
        // A failed begin or finish call frees the reader's inner state, and so does a successful
        // finish, so no return from this function has to free it.
        if (png_image_begin_read_from_memory (&reader, data, size) == 0)
            return {};

        // Blue, green, red, alpha is the byte order of the framework's ARGB pixels on
        // little-endian machines, which lets the library write straight into the picture's rows.
        reader.format = PNG_FORMAT_BGRA;
        // The picture is not cleared first, because a successful read fills every pixel and a
        // failed one discards the picture.
        juce::Image picture (juce::Image::ARGB, (int) reader.width, (int) reader.height, false, juce::SoftwareImageType());
        {
            juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readWrite);
            if (png_image_finish_read (&reader, nullptr, pixels.data, pixels.lineStride, nullptr) == 0)
                return {};

            // The framework keeps its pixels with premultiplied alpha.
            for (int y = 0; y < pixels.height; ++y)
                for (int x = 0; x < pixels.width; ++x)
                    reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y))->premultiply();
        }
        return picture;
    }

    // The manager has to stay the first member: the library knows only a pointer to it, and
    // jumpOnJpegError casts that pointer back to the whole structure to reach the jump target.
    struct JpegErrorJump
    {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
    };

    // Replaces the library's standard error exit, which would end the whole process. The library
    // does not expect this function to return, so it leaves by the jump.
    [[noreturn]] void jumpOnJpegError (j_common_ptr info)
    {
        std::longjmp (reinterpret_cast<JpegErrorJump*> (info->err)->jump, 1);
    }

    void ignoreJpegMessage (j_common_ptr) {}

    /** Decodes JPEG bytes into rows of RGB; a corrupt stream ends the decoding through the
        library's error exit (the framework's own JPEG path carries on after one and can crash).
        Only plain C state lives between the jump and its target. */
    bool decodeJpegRgb (const unsigned char* data, size_t size, std::vector<unsigned char>& rgb, int& width, int& height)
    {
        jpeg_decompress_struct info;
        JpegErrorJump error;
        info.err = jpeg_std_error (&error.manager);
        error.manager.error_exit = jumpOnJpegError;
        error.manager.output_message = ignoreJpegMessage;
        jpeg_create_decompress (&info);

        // setjmp gives 0 when the target is set and 1 when jumpOnJpegError comes back here. The
        // pixel vector belongs to the caller, so the jump skips no destructor, and rows already
        // decoded are dropped with the false result.
        if (setjmp (error.jump) != 0)
        {
            jpeg_destroy_decompress (&info);
            return false;
        }

        jpeg_mem_src (&info, data, (unsigned long) size);
        if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK)
        {
            jpeg_destroy_decompress (&info);
            return false;
        }

        // The output format has to be chosen between reading the header and starting the decoder.
        // The check for three components below confirms it, since the row offsets count 3 bytes
        // per pixel.
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress (&info);
        // The size is tested again on the decoder's own figures, because these and not the earlier
        // header scan decide how large the buffer becomes.
        if (info.output_components != 3 || info.output_width < 1 || info.output_height < 1
            || (juce::int64) info.output_width * info.output_height > CPlayerGUI::maxPicturePixels)
        {
            jpeg_destroy_decompress (&info);
            return false;
        }

        width = (int) info.output_width;
        height = (int) info.output_height;
        rgb.resize ((size_t) width * (size_t) height * 3);
        // The library advances output_scanline with each row it delivers, so it serves as both
        // loop counter and row index.
        while (info.output_scanline < info.output_height)
        {
            JSAMPROW row = rgb.data() + (size_t) info.output_scanline * (size_t) width * 3;
            jpeg_read_scanlines (&info, &row, 1);
        }

        jpeg_finish_decompress (&info);
        jpeg_destroy_decompress (&info);
        return true;
    }

    juce::Image decodeJpeg (const void* data, size_t size)
    {
        std::vector<unsigned char> rgb;
        int width = 0;
        int height = 0;
        if (! decodeJpegRgb (static_cast<const unsigned char*> (data), size, rgb, width, height))
            return {};

        juce::Image picture (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
        juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
        {
            const unsigned char* source = rgb.data() + (size_t) y * (size_t) width * 3;
            // Setting pixels as colours leaves the channel order and the row padding to the
            // framework, as its RGB layout need not match the decoder's.
            for (int x = 0; x < width; ++x, source += 3)
                pixels.setPixelColour (x, y, juce::Colour (source[0], source[1], source[2]));
        }
        return picture;
    }

    /** Decodes the framework's base-64 form ("byte count.data"), refusing counts that the text
        cannot hold or that exceed the picture limit. */
    bool decodeBase64 (const juce::String& text, juce::MemoryBlock& bytes)
    {
        const auto trimmed = text.trim();
        const int dot = trimmed.indexOfChar ('.');
        // Refuses text without a full stop as well as text with nothing in front of it, since both
        // lack the byte count.
        if (dot <= 0)
            return false;

        const auto count = trimmed.substring (0, dot).getLargeIntValue();
        const auto dataCharacters = (juce::int64) trimmed.length() - dot - 1;
        // Four characters carry three bytes, and the extra 3 allows for rounding: 8 characters
        // admit a count of up to 9. The test comes before decoding because the framework sizes the
        // block by the stated count, not by the data.
        if (count <= 0 || count > CPlayerGUI::maxPictureBytes || count > dataCharacters * 3 / 4 + 3)
            return false;

        return bytes.fromBase64Encoding (trimmed);
    }

    juce::Image leftHalf (const juce::Image& picture)
    {
        // The clipped image is a view that shares the picture's pixels, so halving copies nothing.
        return picture.getClippedImage ({ 0, 0, picture.getWidth() / 2, picture.getHeight() });
    }

    juce::Image rightHalf (const juce::Image& picture)
    {
        // Both halves have the same width: a picture 101 wide gives columns 0 to 49 and 50 to 99,
        // and the last column is in neither.
        const int half = picture.getWidth() / 2;
        return picture.getClippedImage ({ half, 0, half, picture.getHeight() });
    }
} // namespace

// Message thread only, like every panel.
juce::Image CPlayerGUI::builtInButton, CPlayerGUI::builtInFaderKnob, CPlayerGUI::builtInMeterStrip, CPlayerGUI::builtInVuFilmstrip;

CPlayerGUI::CPlayerGUI (MInstrument& instrumentToShow, PanelBinding* controlBinding, std::shared_ptr<UserInteraction> messageSink)
    : instrument (instrumentToShow), binding (controlBinding), messages (std::move (messageSink))
{
    setOpaque (true);
}

CPlayerGUI::~CPlayerGUI()
{
    // Runs while the members still exist, so the keyboards go before the keyboard state that they
    // were given.
    removeEverything();
}

juce::Image CPlayerGUI::decodePicture (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > (size_t) maxPictureBytes)
        return {};

    juce::int64 width = 0;
    juce::int64 height = 0;
    if (! declaredPictureSize (static_cast<const juce::uint8*> (data), size, width, height))
        return {};

    // The order matters: a PNG can declare sides of up to 32 bits, and the side limits stop those
    // before the product is formed in 64 bits.
    if (width < 1 || height < 1 || width > maxPictureSidePixels || height > maxPictureSidePixels
        || width * height > maxPicturePixels)
        return {};

    // The accepted headers are at least 4 bytes long, so these comparisons stay within the data.
    // What is left after PNG and JPEG is GIF, which goes to the framework's loader.
    if (std::memcmp (data, "\x89PNG", 4) == 0)
        return decodePng (data, size);

    if (static_cast<const juce::uint8*> (data)[0] == 0xff && static_cast<const juce::uint8*> (data)[1] == 0xd8)
        return decodeJpeg (data, size);

    return juce::ImageFileFormat::loadFrom (data, size);
}

void CPlayerGUI::removeEverything()
{
    // The controls are detached from the panel first, and allControls is emptied before the typed
    // lists that hold the same pointers.
    removeAllChildren();
    allControls.clear();
    labels.clear();
    keyboards.clear();
    knobs.clear();
    comboBoxes.clear();
    buttons.clear();
    faders.clear();
    meters.clear();
    images.clear();
    // The pixel count belongs to the picture list; kept, it would use up the next layout's
    // allowance.
    decodedPixels = 0;
}

// Can be called again: each call replaces the previous controls. An early return after an error
// leaves no controls, the new background and the size the panel had before.
void CPlayerGUI::loadLayout()
{
    removeEverything();

    // The smaller of the stated and the actual size is used, so a stated size beyond the buffer
    // does not read past its end.
    if (instrument.backgroundImageSize >= 1)
        backgroundPicture = decodePicture (instrument.backgroundImage.data(),
                                           std::min<size_t> (instrument.backgroundImageSize, instrument.backgroundImage.size()));
    else
        backgroundPicture = BuiltInPictures::background();

    const juce::String layoutText = instrument.layoutXml.empty() ? juce::String::fromUTF8 (DefaultLayout::text().c_str())
                                                                 : juce::String::fromUTF8 (instrument.layoutXml.data(), (int) instrument.layoutXml.size());

    if (const auto problem = markupProblem (layoutText, maxNestingDepth); problem.isNotEmpty())
    {
        reportLayoutError ("Layout XML Format Error", "The layout holds " + problem);
        repaint();
        return;
    }

    juce::XmlDocument document (layoutText);
    const auto root = document.getDocumentElement();
    if (root == nullptr)
    {
        reportLayoutError ("Layout XML Format Error", document.getLastParseError());
        repaint();
        return;
    }

    if (! hasTag (*root, "player"))
    {
        reportLayoutError ("Vantor Sampler Player", "No Player Node found");
        repaint();
        return;
    }

    setSize (juce::jlimit (0, maxPanelSidePixels, root->getIntAttribute ("width", defaultPanelWidth)),
             juce::jlimit (0, maxPanelSidePixels, root->getIntAttribute ("height", defaultPanelHeight)));

    websiteAddress = root->getStringAttribute ("website");
    // An empty image has no property set to write to, hence the check.
    if (backgroundPicture.isValid())
        backgroundPicture.getProperties()->set ("2x", root->getBoolAttribute ("2x"));

    for (auto* child : root->getChildIterator())
    {
        // Pictures become known in document order. A control placed above the images element that
        // holds its picture does not find it: a knob then stays grey, and buttons, faders and
        // meters take a built-in picture.
        if (hasTag (*child, "images"))
        {
            readPictures (*child);
            continue;
        }

        // Skips further controls but goes on with the walk, so that a later images element is
        // still read.
        if (allControls.size() >= maxControls)
            continue;

        if (auto* control = createControl (*child))
        {
            // The bounds come before the attributes because a frame count, applied there, resizes
            // a filmstrip knob to one frame. Such a knob ends at its frame's size; without a frame
            // count the layout's width and height win over the size that setImage chose.
            control->setBounds (juce::jlimit (-maxPanelSidePixels, maxPanelSidePixels, child->getIntAttribute ("x")),
                                juce::jlimit (-maxPanelSidePixels, maxPanelSidePixels, child->getIntAttribute ("y")),
                                juce::jlimit (0, maxPanelSidePixels, child->getIntAttribute ("width", defaultControlSize)),
                                juce::jlimit (0, maxPanelSidePixels, child->getIntAttribute ("height", defaultControlSize)));
            applyAttributes (*control, *child);
            control->setVisible (true);
            addAndMakeVisible (control);
            allControls.add (control);
        }
    }

    applyThemeToMenus();
    // Has to wait until all controls exist, since a picture is kept only if a control has recorded
    // its number.
    releaseUnusedPictures();
    repaint();
}

void CPlayerGUI::readPictures (const juce::XmlElement& imagesElement)
{
    for (auto* pictureElement : imagesElement.getChildIterator())
    {
        // Pictures that fail to decode are not added and so do not count towards this limit.
        if (images.size() >= maxPictures)
            return;

        juce::MemoryBlock bytes;
        if (! decodeBase64 (pictureElement->getAllSubText(), bytes))
            continue;

        auto picture = decodePicture (bytes.getData(), bytes.getSize());
        if (! picture.isValid())
            continue;

        const auto pixels = (juce::int64) picture.getWidth() * picture.getHeight();
        // Only this picture is passed over; a smaller one after it may still fit. With 10 pixels
        // of allowance left, a 4 by 4 picture is skipped and a 3 by 3 one is taken.
        if (decodedPixels + pixels > maxTotalPicturePixels)
            continue;

        decodedPixels += pixels;
        // The element's tag name is the picture's number, stored as text for findImage and
        // releaseUnusedPictures to read.
        picture.getProperties()->set ("path", pictureElement->getTagName());
        picture.getProperties()->set ("2x", pictureElement->getBoolAttribute ("2x"));
        images.add (picture);
    }
}

// Returns the first picture with the number, so a later duplicate is never shown. A name that does
// not begin with a number reads as 0. When nothing matches, the result is an empty image, which
// callers test with isValid.
juce::Image CPlayerGUI::findImage (int number) const
{
    for (const auto& picture : images)
        if (picture.getProperties()->getWithDefault ("path", {}).toString().getIntValue() == number)
            return picture;

    return {};
}

// Creates the control and puts it in the list for its kind; loadLayout then places it and applies
// its attributes. An unknown tag gives null and is passed over.
juce::Component* CPlayerGUI::createControl (const juce::XmlElement& element)
{
    const int pictureNumber = element.getIntAttribute ("1", noPicture);

    if (hasTag (element, "label"))
        return labels.add (new juce::Label());

    if (hasTag (element, "keyboard"))
        return keyboards.add (new CPlayerKeyboard (keyboard));

    if (hasTag (element, "knob"))
    {
        juce::Slider* knob = nullptr;
        if (pictureNumber == noPicture)
        {
            knob = new juce::Slider();
        }
        else
        {
            auto* filmstripKnob = new CKnob();
            // The lookup may fail; the knob still records its number and stays usable without a
            // picture.
            filmstripKnob->setImage (findImage (pictureNumber));
            filmstripKnob->getProperties().set ("1", pictureNumber);
            knob = filmstripKnob;
        }
        // Both kinds of knob get the same style and range, because a plain slider would otherwise
        // start as a linear one with a text box. The listener is added afterwards, so this set-up
        // is not reported to the binding.
        knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob->setRange (0.0, 1.0, 0.0);
        if (binding != nullptr)
            knob->addListener (binding);
        return knobs.add (knob);
    }

    if (hasTag (element, "combo"))
    {
        auto* combo = new juce::ComboBox();
        // The items are filled in before the binding listens.
        PanelBinding::fillComboItems (*combo, element.getIntAttribute ("2"));
        if (binding != nullptr)
            combo->addListener (binding);
        return comboBoxes.add (combo);
    }

    if (hasTag (element, "button"))
    {
        juce::Button* button = nullptr;
        if (pictureNumber == noPicture)
        {
            button = new juce::TextButton();
        }
        else
        {
            auto picture = findImage (pictureNumber);
            if (! picture.isValid())
                picture = builtIn (builtInButton, &BuiltInPictures::button);

            auto* imageButton = new juce::ImageButton ("button");
            // The picture holds two states side by side: the left half serves for normal and
            // mouse-over, the right half for pressed.
            const auto normal = leftHalf (picture);
            const auto down = rightHalf (picture);
            // The first false keeps the button from resizing itself to the picture; the picture is
            // scaled into the layout's bounds instead, with its proportions kept.
            imageButton->setImages (false, true, true,
                                    normal, 1.0f, juce::Colours::transparentBlack,
                                    normal, 1.0f, juce::Colours::transparentBlack,
                                    down, 1.0f, juce::Colours::transparentBlack, 0.0f);
            imageButton->getProperties().set ("1", pictureNumber);
            button = imageButton;
        }
        if (binding != nullptr)
            button->addListener (binding);
        return buttons.add (button);
    }

    if (hasTag (element, "fader"))
    {
        auto picture = findImage (pictureNumber);
        auto* fader = new RFader();
        fader->setImage (picture.isValid() ? picture : builtIn (builtInFaderKnob, &BuiltInPictures::faderKnob));
        fader->getProperties().set ("1", pictureNumber);
        fader->setDelegate (binding);
        return faders.add (fader);
    }

    if (hasTag (element, "meter") || hasTag (element, "vu"))
    {
        const bool needle = hasTag (element, "vu");
        auto picture = findImage (pictureNumber);
        if (! picture.isValid())
            picture = needle ? builtIn (builtInVuFilmstrip, &BuiltInPictures::vuFilmstrip)
                             : builtIn (builtInMeterStrip, &BuiltInPictures::meterStrip);

        // A needle meter is also a level meter, so one list holds both kinds.
        RLevelMeter* meter = needle ? new RVUMeter (picture) : new RLevelMeter (picture);
        meter->getProperties().set ("1", pictureNumber);
        return meters.add (meter);
    }

    return nullptr;
}

void CPlayerGUI::applyAttributes (juce::Component& control, const juce::XmlElement& element)
{
    auto& properties = control.getProperties();
    // Each cast is null unless the control is of that kind, and the blocks below apply only where
    // theirs succeeded. A needle meter passes both meter casts, so code meant for level meters
    // alone has to exclude it.
    auto* label = dynamic_cast<juce::Label*> (&control);
    auto* button = dynamic_cast<juce::Button*> (&control);
    auto* panelKeyboard = dynamic_cast<CPlayerKeyboard*> (&control);
    auto* meter = dynamic_cast<RLevelMeter*> (&control);
    auto* needleMeter = dynamic_cast<RVUMeter*> (&control);
    auto* fader = dynamic_cast<RFader*> (&control);

    if (label != nullptr)
    {
        const int justification = element.getIntAttribute ("5");
        properties.set ("5", justification);
        label->setJustificationType (juce::Justification (justification));
        label->repaint();
    }

    const auto fontName = element.getStringAttribute ("6");
    const double fontHeight = element.getDoubleAttribute ("7", 12.0);
    properties.set ("6", fontName);
    properties.set ("7", fontHeight);
    if (label != nullptr)
    {
        // NaN would slip through the limits, so a height that is not finite becomes 12. The
        // property keeps the number as the layout gave it.
        const float height = std::isfinite (fontHeight) ? (float) juce::jlimit (0.1, 10000.0, fontHeight) : 12.0f;
        label->setFont (juce::Font (fontName.isEmpty() ? juce::Font::getDefaultSansSerifFontName() : fontName, "Regular", height));
    }

    const auto range = element.getStringAttribute ("4");
    if (range.isNotEmpty())
    {
        properties.set ("4", range);
        // "36,96" gives 36 and 96. Without a comma the whole text is the first number and the
        // second is 0.
        const int first = range.upToFirstOccurrenceOf (",", false, false).getIntValue();
        const int second = range.fromFirstOccurrenceOf (",", false, false).getIntValue();
        if (panelKeyboard != nullptr)
        {
            const int lowest = juce::jlimit (0, 127, first);
            // The upper key is raised to the lower one when it lies below it: "60,40" becomes 60
            // to 60, so the range is never reversed.
            panelKeyboard->setAvailableRange (lowest, std::max (lowest, juce::jlimit (0, 127, second)));
        }
        if (meter != nullptr)
        {
            meter->setLowest ((float) first);
            meter->setHighest ((float) second);
        }
    }

    if (button != nullptr && element.getStringAttribute ("10").isNotEmpty())
    {
        const int note = element.getIntAttribute ("10");
        // Text that is not a number reads as 0 and therefore also gives note 60. An empty
        // attribute sets no note at all.
        properties.set ("10", note == 0 ? 60 : note);
    }

    for (const int colourId : layoutColourIds)
    {
        const juce::String attributeName (colourId + 100);
        if (! element.hasAttribute (attributeName))
            continue;

        const auto text = element.getStringAttribute (attributeName);
        // The text is hexadecimal with alpha first, so "ffff0000" is solid red, while "ff0000" has
        // an alpha of 0 and is fully transparent.
        const auto argb = (juce::uint32) text.getHexValue32();
        properties.set (attributeName, juce::String::toHexString ((int) argb));
        // An attribute that is present but empty is recorded as 0 and leaves the control's own
        // colour in place.
        if (text.isNotEmpty())
            control.setColour (colourId, juce::Colour (argb));
    }

    const auto text = element.getStringAttribute ("8");
    properties.set ("8", text);
    if (button != nullptr)
        button->setButtonText (text);
    if (label != nullptr)
        label->setText (text, juce::dontSendNotification);

    // One flag with a meaning for each kind: a button that toggles, a keyboard that labels its Cs,
    // a level meter that glows, a fader that lies horizontally.
    const bool flag = element.getBoolAttribute ("3");
    properties.set ("3", flag);
    if (button != nullptr)
        button->setClickingTogglesState (flag);
    if (panelKeyboard != nullptr)
        panelKeyboard->setCLabelsShown (flag);
    if (meter != nullptr && needleMeter == nullptr)
        meter->setGlowing (flag);
    if (fader != nullptr)
        fader->setVertical (! flag);
    control.repaint();

    if (element.hasAttribute ("2"))
    {
        const auto identifier = element.getStringAttribute ("2");
        const int number = identifier.getIntValue();
        if (number >= 0)
            properties.set ("2", number);
        else if (identifier.isNotEmpty())
            properties.set ("2", identifier);

        // MIDI channels count from 1 here, so 0 becomes 1 and anything above 16 becomes 16.
        if (panelKeyboard != nullptr && number >= 0)
            panelKeyboard->setMidiChannel (juce::jlimit (1, 16, number));
    }

    if (element.hasAttribute ("9"))
    {
        const auto selection = element.getStringAttribute ("9");
        // "-1" stands for no selection and leaves the property unset, as if the attribute were
        // missing.
        if (selection != "-1")
            properties.set ("9", selection);
    }

    const int frames = element.getIntAttribute ("11");
    // 0 is what a missing attribute gives, so it means that the control keeps the frames it took
    // from its picture.
    if (frames != 0)
    {
        properties.set ("11", frames);
        // A needle meter needs at least two frames and a knob one. The property is recorded even
        // when the count is not applied.
        if (needleMeter != nullptr && frames >= 2)
            needleMeter->setFrameCount (frames);
        if (auto* filmstripKnob = dynamic_cast<CKnob*> (&control); filmstripKnob != nullptr && frames >= 1)
            filmstripKnob->setFrameCount (frames);
    }
}

void CPlayerGUI::applyThemeToMenus()
{
    const juce::Colour theme (instrument.settings.themeColour);
    // A theme with no alpha counts as no theme, and the menus keep the colours they had, including
    // those of an instrument loaded before.
    if (theme.getAlpha() == 0)
        return;

    // The default look is shared, so the colours reach the menus of every component that uses it
    // and stay after this panel is gone.
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    lookAndFeel.setColour (juce::PopupMenu::highlightedBackgroundColourId, theme);
    lookAndFeel.setColour (juce::PopupMenu::highlightedTextColourId, theme.contrasting (1.0f));
}

void CPlayerGUI::releaseUnusedPictures()
{
    // Gathers the numbers from the four kinds of control that can show a picture. Numbers whose
    // lookup failed are in the set too, but they match no picture and do no harm.
    std::set<int> usedNumbers;
    const auto collect = [&usedNumbers] (const auto& controlList) {
        for (auto* control : controlList)
            if (control->getProperties().contains ("1"))
                usedNumbers.insert ((int) control->getProperties()["1"]);
    };
    collect (knobs);
    collect (buttons);
    collect (faders);
    collect (meters);

    // This drops only the list's reference; pixels that a control still holds live on with that
    // control.
    images.removeIf ([&usedNumbers] (const juce::Image& picture) {
        return usedNumbers.count (picture.getProperties()->getWithDefault ("path", {}).toString().getIntValue()) == 0;
    });
}

// Decodes a built-in picture on first use and keeps it in its slot, which all panels share. The
// decoder is passed as a function so that it runs only when the slot is empty.
const juce::Image& CPlayerGUI::builtIn (juce::Image& slot, juce::Image (*decode)())
{
    if (! slot.isValid())
        slot = decode();
    return slot;
}

void CPlayerGUI::reportLayoutError (const juce::String& title, const juce::String& text)
{
    // Without a message sink a layout error goes unreported, and the panel is simply left without
    // controls.
    if (messages != nullptr)
        messages->showMessage (title, text);
}

void CPlayerGUI::paint (juce::Graphics& g)
{
    // The colour goes down first and shows through wherever the background picture is transparent,
    // or everywhere when there is none. The picture is stretched to the panel without keeping its
    // proportions.
    g.fillAll (juce::Colour (instrument.settings.themeColour));
    if (backgroundPicture.isValid())
        g.drawImageWithin (backgroundPicture, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::stretchToFit);
}
