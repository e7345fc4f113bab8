/*
 * Gives the windows their look. The constructor sets default colours for buttons, scroll bars and
 * progress bars. Combo boxes are drawn as a glass lozenge button with an up and a down arrow.
 * Popup menus use a fixed font, and the menu bar is filled plain light grey.
 */
#include "editor/CLookAndFeel.h"

namespace
{
const juce::Colour lightGrey{0xffd3d3d3};
}

CLookAndFeel::CLookAndFeel()
{
    setColour(juce::TextButton::buttonColourId, juce::Colour{0xfffffafa});
    setColour(juce::ScrollBar::thumbColourId, lightGrey);
    setColour(juce::ProgressBar::backgroundColourId, juce::Colour{0xff00ffff});
    setColour(juce::ProgressBar::foregroundColourId, juce::Colour{0xff87ceeb});
}

void CLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown,
                                int buttonX, int buttonY, int buttonW, int buttonH,
                                juce::ComboBox& box)
{
    g.fillAll(box.findColour(juce::ComboBox::backgroundColourId));

    const bool enabled = box.isEnabled();
    g.setColour(box.findColour(juce::ComboBox::outlineColourId));
    // The frame is drawn 2 pixels thick only when the box itself holds keyboard focus and is
    // enabled; otherwise it is 1 pixel.
    g.drawRect(0, 0, width, height, enabled && box.hasKeyboardFocus(false) ? 2 : 1);

    // The lozenge is inset from the button area by this amount, and the same amount is its outline
    // thickness. It is thinnest when disabled and thickest while pressed.
    const float outline = !enabled ? 0.3f : (isButtonDown ? 1.2f : 0.5f);
    const auto buttonColour = box.findColour(juce::ComboBox::buttonColourId);
    // Saturation rises when the box or any of its children has focus. The colour shifts while
    // pressed, and alpha halves when disabled.
    const auto base = buttonColour.withMultipliedSaturation(box.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                          .contrasting(isButtonDown ? 0.2f : 0.0f)
                          .withMultipliedAlpha(enabled ? 1.0f : 0.5f);

    const float x = static_cast<float>(buttonX);
    const float y = static_cast<float>(buttonY);
    const float w = static_cast<float>(buttonW);
    const float h = static_cast<float>(buttonH);

    // A transparent button colour draws no lozenge, but the arrows are still drawn.
    if (!buttonColour.isTransparent())
        juce::LookAndFeel_V2::drawGlassLozenge(g, x + outline, y + outline, w - 2.0f * outline, h - 2.0f * outline,
                                               base, outline, -1.0f, true, true, true, true);

    if (enabled)
    {
        juce::Path arrows;
        // The upper triangle points up, from 25% to 45% of the height. The lower one points down,
        // from 75% to 55%. Both span 30% to 70% of the width, and neither is drawn while the box
        // is disabled.
        arrows.addTriangle(x + 0.5f * w, y + 0.25f * h, x + 0.7f * w, y + 0.45f * h, x + 0.3f * w, y + 0.45f * h);
        arrows.addTriangle(x + 0.5f * w, y + 0.75f * h, x + 0.7f * w, y + 0.55f * h, x + 0.3f * w, y + 0.55f * h);
        g.setColour(box.findColour(juce::ComboBox::arrowColourId));
        g.fillPath(arrows);
    }
}

juce::Font CLookAndFeel::getPopupMenuFont()
{
    return juce::Font(15.0f);
}

void CLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int, int, bool, juce::MenuBarComponent&)
{
    g.fillAll(lightGrey);
}
