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
constexpr int dataMask = 0x7F;  // a data byte carries seven bits

// A pitch bend's two data bytes form a 14-bit value, centred on no bend.
constexpr int pitchBendCentre = 8192;
constexpr int pitchBendMaximum = 16383;

constexpr bool isStatusByte(int byte) noexcept { return byte >= firstStatus; }
constexpr int typeOf(int status) noexcept { return status & typeMask; }
constexpr int channelOf(int status) noexcept { return status & channelMask; }
} // namespace MidiStatus

// The controller numbers (a controller message's first data byte) the engine acts on
// or keeps through a controller reset, named by their MIDI meaning; a comment gives
// the engine's own use where it differs.
namespace MidiController
{
constexpr int count = 128;
constexpr int switchOnValue = 64;  // a switch such as the pedal is on from here up
constexpr int centreValue = 64;    // pan and balance centred

constexpr int modWheel = 1;
constexpr int dataEntry = 6;  // sets the pitch bend range in semitones
constexpr int channelVolume = 7;
constexpr int balance = 8;
constexpr int pan = 10;
constexpr int expression = 11;
constexpr int balanceLsb = 40;
constexpr int expressionLsb = 43;
constexpr int sustainPedal = 64;
constexpr int releaseTime = 72;
constexpr int attackTime = 73;
constexpr int brightness = 74;  // the master filter's cutoff
constexpr int decayTime = 75;
constexpr int vibratoRate = 76;  // the envelopes' sustain level
constexpr int undefined89 = 89;  // no MIDI meaning; a reset keeps it all the same
constexpr int effectsDepth = 91;
constexpr int allSoundOff = 120;
constexpr int resetAllControllers = 121;
constexpr int allNotesOff = 123;

// What a reset (controller 121, or a load) leaves alone; every other controller
// returns to 0.
constexpr int keptByReset[] = { dataEntry,   channelVolume, balance,     pan,       expression,
                                balanceLsb,  expressionLsb, releaseTime, attackTime, brightness,
                                decayTime,   vibratoRate,   undefined89, effectsDepth, resetAllControllers };
} // namespace MidiController
