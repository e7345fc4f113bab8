#include "editor/CLayoutTextCheck.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace
{
bool startsWithAt(const std::string& text, std::size_t i, const char* prefix, bool ignoreCase = false)
{
    for (std::size_t k = 0; prefix[k] != 0; ++k)
    {
        if (i + k >= text.size())
            return false;
        char c = text[i + k];
        if (ignoreCase && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[k])
            return false;
    }
    return true;
}

// Index just past the terminator, or npos when it never comes.
std::size_t skipPast(const std::string& text, std::size_t from, const char* terminator)
{
    const auto at = text.find(terminator, from);
    return at == std::string::npos ? std::string::npos : at + std::strlen(terminator);
}
} // namespace

juce::String CLayoutTextCheck::findProblem(const std::string& text)
{
    if (text.size() > maxLength)
        return "The layout is too long";
    // The framework's XML reader runs past the end of text that is not UTF-8.
    if (!juce::CharPointer_UTF8::isValidString(text.data(), static_cast<int>(text.size())))
        return "The layout is not UTF-8 text";
    // The framework's XML reader steps one past a hexadecimal character reference's
    // first non-digit, which at the end of the text is past the end. The reader's
    // text ends at the first zero byte.
    const auto readable = std::min(text.size(), text.find('\0'));
    for (std::size_t at = 0; (at = text.find("&#", at)) < readable; ++at)
        if (at + 2 < readable && (text[at + 2] == 'x' || text[at + 2] == 'X'))
        {
            auto end = at + 3;
            while (end < readable && std::isxdigit(static_cast<unsigned char>(text[end])) != 0)
                ++end;
            if (end == readable)
                return "The layout ends inside a character reference";
        }
    // An unknown entity comes back as its own name, and one that starts with '<' is
    // read again as markup, without its end: no reference starts that way.
    if (text.find("&<") < readable)
        return "The layout has a '&' that starts no reference";
    // Inside an element, a processing instruction followed by text sends the
    // framework's XML reader round in circles for ever; before the root they are
    // the XML declaration and harmless.
    for (std::size_t at = 0; (at = text.find('<', at)) != std::string::npos; ++at)
        if (at + 1 < text.size() && text[at + 1] != '?' && text[at + 1] != '!')
        {
            if (text.find("<?", at) != std::string::npos)
                return "Processing instructions are not supported inside the layout";
            break;
        }

    // Counts element nesting the way the reader will meet it; quoted attribute
    // values, comments, character data and processing instructions are passed over.
    int depth = 0;
    std::size_t i = 0;
    while (i < text.size())
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }
        if (startsWithAt(text, i, "<!--"))
            i = skipPast(text, i + 4, "-->");
        else if (startsWithAt(text, i, "<![CDATA["))
            i = skipPast(text, i + 9, "]]>");
        else if (startsWithAt(text, i, "<!DOCTYPE", true))
            return "Document type declarations are not supported";
        else if (startsWithAt(text, i, "<!") || startsWithAt(text, i, "<?"))
            i = skipPast(text, i + 2, ">");
        else if (startsWithAt(text, i, "</"))
        {
            --depth;
            i = skipPast(text, i + 2, ">");
        }
        else
        {
            if (++depth > maxDepth)
                return "The layout's elements are nested too deeply";
            char quote = 0;
            for (++i; i < text.size(); ++i)
            {
                const char c = text[i];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                {
                    if (text[i - 1] == '/')
                        --depth;
                    ++i;
                    break;
                }
            }
        }
        if (i == std::string::npos)
            break;
    }
    return {};
}
