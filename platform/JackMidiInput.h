#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <semaphore>
#include <string>
#include <thread>

namespace platform
{
// A JACK client with one MIDI input port, for programs that play through JACK
// and want notes from JACK's MIDI graph as well as the system's MIDI inputs. The
// JACK library is loaded when the client opens, so a program that never opens
// one runs where JACK is not installed.
//
// JACK's process thread copies each short message into a fixed ring (a full
// ring drops the message) and wakes a reader thread of ours, which hands the
// messages to the receiver in order: the receiver may lock and allocate.
class JackMidiInput
{
public:
    class Receiver
    {
    public:
        virtual ~Receiver() = default;
        // A channel or system message of one to three bytes, on the reader thread.
        virtual void jackMidiReceived(const std::uint8_t* bytes, std::size_t size) = 0;
    };

    JackMidiInput() = default;
    ~JackMidiInput();
    JackMidiInput(const JackMidiInput&) = delete;
    JackMidiInput& operator=(const JackMidiInput&) = delete;

    // Connects to a running server (it never starts one) as clientName with an
    // input port portName. Returns an empty string, or why it could not.
    std::string open(const std::string& clientName, const std::string& portName, Receiver& receiver);
    // Stops delivery; the receiver is not called after this returns.
    void close() noexcept;

    // "client:port" as the server knows it (the server may have renamed a client
    // whose name was taken).
    const std::string& portName() const noexcept { return fullPortName; }

private:
    struct Message
    {
        std::uint8_t size = 0;
        std::array<std::uint8_t, 3> bytes {};
    };
    static constexpr std::uint32_t ringSize = 1024; // a power of two

    static int process(std::uint32_t frames, void* self);
    void readerLoop();

    void* client = nullptr;
    void* port = nullptr;
    Receiver* receiver = nullptr;
    std::string fullPortName;

    std::array<Message, ringSize> ring {};
    std::atomic<std::uint32_t> written { 0 };
    std::atomic<std::uint32_t> read { 0 };
    std::atomic<bool> pending { false };
    std::atomic<bool> stopping { false };
    std::binary_semaphore wake { 0 };
    std::thread reader;
};
} // namespace platform
