#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <limits>
#include <string>

// Text read from instrument files (names, vendors, sample paths) is meant to be
// UTF-8, but files made elsewhere may carry names in a single-byte Windows encoding,
// and damaged ones any bytes at all. The framework's strings read past the end of
// bytes that are not UTF-8, so such text is taken a byte a character instead.
inline juce::String fileText(const char* bytes, std::size_t size)
{
    const int length = static_cast<int>(juce::jmin<std::size_t>(size, static_cast<std::size_t>(std::numeric_limits<int>::max())));
    if (juce::CharPointer_UTF8::isValidString(bytes, length))
        return juce::String::fromUTF8(bytes, length);
    juce::String text;
    text.preallocateBytes(static_cast<std::size_t>(length) * 2);
    for (int i = 0; i < length; ++i)
        text += juce::String::charToString(static_cast<juce::juce_wchar>(static_cast<unsigned char>(bytes[i])));
    return text;
}

inline juce::String fileText(const std::string& text)
{
    return fileText(text.data(), std::strlen(text.c_str()));
}
