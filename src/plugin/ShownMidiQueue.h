#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// Carries the MIDI messages the window shows (keys, knobs, the bend wheel) from the
// audio thread to the message thread without a lock or an allocation. One writer
// (the audio thread), one reader (the message thread); when the window falls behind,
// messages that do not fit are dropped: they are only shown, never played.
class ShownMidiQueue
{
public:
    static constexpr int capacity = 512;

    // Audio thread. Short messages only (one to three bytes).
    void push(const juce::uint8* bytes, int numBytes) noexcept
    {
        if (numBytes < 1 || numBytes > 3)
            return;
        const auto scope = fifo.write(1);
        if (scope.blockSize1 + scope.blockSize2 == 0)
            return;
        auto& slot = slots[static_cast<std::size_t>(scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
        slot.size = static_cast<juce::uint8>(numBytes);
        for (int i = 0; i < 3; ++i)
            slot.bytes[static_cast<std::size_t>(i)] = i < numBytes ? bytes[i] : 0;
    }

    // Message thread: hands every queued message to show, oldest first.
    template <typename Show>
    void drain(Show&& show)
    {
        const auto scope = fifo.read(fifo.getNumReady());
        scope.forEach([&](int index) {
            const auto& slot = slots[static_cast<std::size_t>(index)];
            show(juce::MidiMessage(slot.bytes.data(), slot.size));
        });
    }

private:
    struct Slot
    {
        std::array<juce::uint8, 3> bytes {};
        juce::uint8 size = 0;
    };
    juce::AbstractFifo fifo { capacity };
    std::array<Slot, capacity> slots {};
};
