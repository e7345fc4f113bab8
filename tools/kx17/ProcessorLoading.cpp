#include "kx17/ProcessorLoading.h"

#include "plugin/COSP.h"

#include <juce_events/juce_events.h>

#include <cstring>

namespace kx17
{
bool waitForLoad(COSP& processor)
{
    auto* messages = juce::MessageManager::getInstance();
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(loadTimeoutMs);
    while (processor.isLoadPending())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        messages->runDispatchLoopUntil(10);
    }
    messages->runDispatchLoopUntil(10);
    return true;
}

bool startsLikeAnInstrument(const juce::File& file)
{
    juce::FileInputStream in(file);
    char magic[4] = {};
    return !in.failedToOpen() && in.read(magic, 4) == 4 && std::memcmp(magic, "OSE ", 4) == 0;
}

juce::String whyTheLoadFailed(const juce::File& file)
{
    juce::FileInputStream in(file);
    if (in.failedToOpen())
        return "cannot open the file";
    char magic[4] = {};
    if (in.read(magic, 4) != 4 || std::memcmp(magic, "OSE ", 4) != 0)
        return "not an instrument file";
    return "the instrument could not be read (damaged, or a version this build cannot read)";
}
} // namespace kx17
