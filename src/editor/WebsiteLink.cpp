#include "editor/WebsiteLink.h"

bool isOpenableWebsite(const juce::String& url)
{
    for (auto p = url.getCharPointer(); !p.isEmpty(); ++p)
        if (*p <= 0x20 || *p == 0x7f || *p == '\\')
            return false;

    juce::String rest;
    if (url.startsWithIgnoreCase("http://"))
        rest = url.substring(7);
    else if (url.startsWithIgnoreCase("https://"))
        rest = url.substring(8);
    else
        return false;

    // The authority runs to the first path, query or fragment character; it must
    // name a host, not only user information or a port.
    const auto authority = rest.upToFirstOccurrenceOf("/", false, false)
                               .upToFirstOccurrenceOf("?", false, false)
                               .upToFirstOccurrenceOf("#", false, false);
    const auto host = authority.fromLastOccurrenceOf("@", false, false).upToFirstOccurrenceOf(":", false, false);
    return host.isNotEmpty();
}
