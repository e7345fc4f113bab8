/*
 * Helpers that the kx17 commands use around instrument loading. waitForLoad pumps the message loop
 * until the processor reports no pending load or the time-out passes; instrumentAddressOf turns a
 * file plus an optional --preset into the address text the processor loads; whyTheLoadFailed gives
 * a message for a load that did not end as asked.
 */
#include "kx17/ProcessorLoading.h"

#include "import/InstrumentAddress.h"
#include "plugin/COSP.h"

#include <juce_events/juce_events.h>

namespace kx17
{
bool waitForLoad(COSP& processor)
{
    auto* messages = juce::MessageManager::getInstance();
    // The deadline is measured on the millisecond counter, checked between 10 ms message-loop
    // runs.
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(loadTimeoutMs);
    while (processor.isLoadPending())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        messages->runDispatchLoopUntil(10);
    }
    // One more run after the pending flag clears delivers anything posted to the message thread as
    // the load ended.
    messages->runDispatchLoopUntil(10);
    return true;
}

juce::Result instrumentAddressOf(const juce::File& file, const juce::String& presetText, juce::String& address)
{
    auto named = InstrumentAddress::parse(file.getFullPathName());
    if (presetText.isNotEmpty())
    {
        // Only a SoundFont address accepts a preset; any other kind is refused before the preset
        // text is parsed.
        if (named.kind() != InstrumentAddress::Kind::soundFont)
            return juce::Result::fail("--preset is for SoundFont files");
        if (!InstrumentAddress::parsePreset(presetText, named.bank, named.program))
            return juce::Result::fail("--preset takes BANK:PROGRAM, for example 0:19 (not \"" + presetText + "\")");
    }
    // address is set only on success, so every failure leaves it unchanged.
    address = named.toString();
    return juce::Result::ok();
}

juce::String whyTheLoadFailed(const COSP& processor)
{
    // A failed result carries the reader's own message; a successful one means a different file
    // than expected was loaded, so a generic text is returned.
    const auto result = processor.lastLoadResult();
    // A load that succeeded but brought another file than asked for: a newer request won.
    return result.failed() ? result.getErrorMessage() : juce::String("the instrument could not be read");
}
} // namespace kx17
