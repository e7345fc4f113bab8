/*
 * Reads a player layout's attribute texts as integers and flags. Any text gives a number: none
 * fails, and none overflows.
 */
#include "editor/CLayoutAttributes.h"

#include <limits>

int CLayoutAttributes::toInt(const juce::String& text) noexcept
{
    auto p = text.getCharPointer();
    while (!p.isEmpty() && juce::CharacterFunctions::isWhitespace(*p))
        ++p;

    bool negative = false;
    // Only one sign is taken. A '+' leaves the number positive, and a second sign ends the digits,
    // giving 0.
    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    juce::int64 value = 0;
    // The limit is one past INT_MAX so that a negative number can reach INT_MIN. Because value
    // never exceeds it, value * 10 + 9 stays far inside 64 bits. For example, "-99999999999" stops
    // at 2147483648 and returns -2147483648, while "99999999999" returns 2147483647.
    constexpr juce::int64 limit = static_cast<juce::int64>(std::numeric_limits<int>::max()) + 1;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = juce::jmin(limit, value * 10 + (*p - '0'));

    if (negative)
        return static_cast<int>(-value);
    return static_cast<int>(juce::jmin(value, limit - 1));
}

int CLayoutAttributes::intAttribute(const juce::XmlElement& e, const juce::String& name, int absent)
{
    if (!e.hasAttribute(name))
        return absent;
    return toInt(e.getStringAttribute(name));
}

bool CLayoutAttributes::boolAttribute(const juce::XmlElement& e, const juce::String& name)
{
    return e.getBoolAttribute(name, false);
}
