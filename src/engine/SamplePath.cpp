/*
 * Turns a stored sample name and the instrument file's path into a path on this system. A name
 * that is empty, starts with a separator or has a drive letter only gets its separators converted,
 * and so does any name when the instrument path starts with a dot. Any other name is joined to the
 * instrument's folder after climbing one folder for each "..\".
 */
#include "engine/SamplePath.h"

#include <algorithm>

namespace
{
constexpr char nativeSeparator = '/';

bool isSeparator(char c) noexcept
{
    return c == '\\' || c == '/';
}

std::string withNativeSeparators(std::string text)
{
    std::replace_if(text.begin(), text.end(), isSeparator, nativeSeparator);
    return text;
}
} // namespace

std::string resolveSamplePath(const std::string& sampleName, const std::string& instrumentPath)
{
    // A drive letter is recognised by a colon as the second character, as in "C:\a.wav".
    if (sampleName.empty() || (!instrumentPath.empty() && instrumentPath.front() == '.')
        || isSeparator(sampleName.front()) || (sampleName.size() > 1 && sampleName[1] == ':'))
        return withNativeSeparators(sampleName);

    std::string name = sampleName;
    std::replace(name.begin(), name.end(), '/', '\\');

    // Every "..\" climbs one folder; the name is what follows the last of them.
    int climbs = 0;
    std::size_t afterLast = 0;
    for (std::size_t at = name.find("..\\"); at != std::string::npos; at = name.find("..\\", at + 3))
    {
        ++climbs;
        afterLast = at + 3;
    }
    name = name.substr(afterLast);

    const auto lastSeparator = [](const std::string& text) {
        const auto found = std::find_if(text.rbegin(), text.rend(), isSeparator);
        return found == text.rend() ? std::string::npos : static_cast<std::size_t>(text.rend() - found - 1);
    };

    std::string folder = instrumentPath;
    if (const auto cut = lastSeparator(folder); cut != std::string::npos)
        folder.resize(cut);
    // Example: "/lib/piano/grand.sfz" with "..\wav\a.wav" gives the folder "/lib" and the result
    // "/lib/wav/a.wav". Climbing stops once no separator is left.
    for (int i = 0; i < climbs; ++i)
    {
        const auto cut = lastSeparator(folder);
        if (cut == std::string::npos)
            break;
        folder.resize(cut);
    }

    return withNativeSeparators(folder + '\\' + name);
}
