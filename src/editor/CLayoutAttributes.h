#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The colour ids a player layout may set, in the order they are applied. The
// attribute that sets one is named by the id plus 100 in decimal.
inline constexpr std::array<int, 15> layoutColourIds{
    0x1001312, 0x1001311, 0x1000100, 0x1000101, 0x1000281, 0x1005000, 0x1005001, 0x1005003,
    0x1005004, 0x1005002, 0x1000a00, 0x1000c00, 0x1000d00, 0x1000e00, 0x1000b00};

// The attribute names of a layout's elements. A control keeps what it read under
// the same name among its component properties.
namespace LayoutKey
{
inline constexpr const char* imageId = "1";       // the layout picture a control shows
inline constexpr const char* controlId = "2";     // what the control does (the control table's id)
inline constexpr const char* flag = "3";          // toggling, note labels, LED mode or horizontal, by kind
inline constexpr const char* range = "4";         // "a,b": a keyboard's keys or a VU meter's decibels
inline constexpr const char* justification = "5";
inline constexpr const char* fontName = "6";
inline constexpr const char* fontHeight = "7";
inline constexpr const char* text = "8";
inline constexpr const char* groupMask = "9";     // the groups a group control addresses, by bit
inline constexpr const char* note = "10";         // a note button's note
inline constexpr const char* frameCount = "11";   // frames of a filmstrip knob or VU strip
inline constexpr const char* x = "x";
inline constexpr const char* y = "y";
inline constexpr const char* width = "width";
inline constexpr const char* height = "height";
inline constexpr const char* website = "website";
// Not an attribute: a layout picture's property holding its element name, which
// imageId refers to.
inline constexpr const char* picturePath = "path";
} // namespace LayoutKey

// How a player layout's attribute texts read as numbers, flags and colours.
// Layouts come from instrument files of any origin, so every reader accepts any text.
class CLayoutAttributes
{
public:
    // C atoi rules: blanks, an optional sign, then leading decimal digits; 0 when
    // there are none. Saturates at the int range instead of overflowing.
    static int toInt(const juce::String& text) noexcept;
    // The attribute through toInt, or absent when the element lacks it.
    static int intAttribute(const juce::XmlElement& e, const juce::String& name, int absent);
    // True when the first non-blank character is 1, t, T, y or Y.
    static bool boolAttribute(const juce::XmlElement& e, const juce::String& name);

    static juce::String colourAttributeName(int colourId) { return juce::String(colourId + 100); }
    // Lowercase hexadecimal without leading zeros: the stored form of a colour.
    static juce::String colourText(juce::uint32 argb) { return juce::String::toHexString(static_cast<int>(argb)); }
};
