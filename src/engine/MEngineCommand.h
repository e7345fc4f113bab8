#pragma once

#include "engine/MEventQueue.h"
#include "engine/MidiStatus.h"

#include <cstdint>

// Commands from the plug-in's own window to the engine. They travel through the
// engine's event queue like MIDI, so that the audio thread applies them between its
// events and nobody else touches what it owns. A command's status lies below 0x80,
// where no MIDI message's status lies; the processor passes the engine no host
// message whose first byte is below 0x80, so nothing a host sends can become one.
// The group index travels in the event's own field: an instrument may have more
// groups than MIDI's data bytes can count.
enum class MEngineCommand : uint8_t
{
    // 0 is no command: a default event does nothing.
    makeOnlyActiveGroup = 0x01, // the group becomes the only active one
    activateGroup = 0x02,
    deactivateGroup = 0x03,
    // Every voice fades out at once; unlike all sound off from a host, no group
    // trigger sees it, so groups stay as the window set them.
    stopAllSound = 0x04,
};

constexpr bool isEngineCommand(const MMidiEvent& event) noexcept
{
    return !MidiStatus::isStatusByte(event.status);
}

constexpr MMidiEvent engineCommand(MEngineCommand command, int32_t groupIndex) noexcept
{
    MMidiEvent event;
    event.status = static_cast<uint8_t>(command);
    event.group = groupIndex;
    event.position = -1; // due at the start of the next block
    return event;
}
