#pragma once

// The status bytes of the MIDI channel messages: the high nibble names the message,
// the low nibble the channel. A byte below firstStatus is a data byte.
namespace MidiStatus
{
constexpr int noteOff = 0x80;
constexpr int noteOn = 0x90;
constexpr int polyAftertouch = 0xA0;
constexpr int controller = 0xB0;
constexpr int programChange = 0xC0;
constexpr int channelPressure = 0xD0;
constexpr int pitchBend = 0xE0;

constexpr int firstStatus = 0x80;
constexpr int typeMask = 0xF0;
constexpr int channelMask = 0x0F;

constexpr bool isStatusByte(int byte) noexcept { return byte >= firstStatus; }
constexpr int typeOf(int status) noexcept { return status & typeMask; }
constexpr int channelOf(int status) noexcept { return status & channelMask; }
} // namespace MidiStatus
