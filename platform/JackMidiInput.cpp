/*
 * Loads the JACK library on demand, opens a client with one MIDI input port, and moves its
 * messages from JACK's process callback to a reader thread. They travel through a single-producer,
 * single-consumer ring indexed by two free-running counters. process copies valid messages and
 * releases a binary semaphore; readerLoop delivers everything up to written and advances read
 * after each message, freeing its slot. pending keeps the semaphore from being released twice
 * before the reader wakes.
 */
#include "JackMidiInput.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/midiport.h>

namespace platform
{
namespace
{
// The few JACK functions the input uses, looked up in the library at open.
struct JackFunctions
{
    decltype(&jack_client_open) clientOpen = nullptr;
    decltype(&jack_client_close) clientClose = nullptr;
    decltype(&jack_get_client_name) clientName = nullptr;
    decltype(&jack_port_register) portRegister = nullptr;
    decltype(&jack_port_name) portName = nullptr;
    decltype(&jack_set_process_callback) setProcessCallback = nullptr;
    decltype(&jack_activate) activate = nullptr;
    decltype(&jack_deactivate) deactivate = nullptr;
    decltype(&jack_port_get_buffer) portBuffer = nullptr;
    decltype(&jack_midi_get_event_count) eventCount = nullptr;
    decltype(&jack_midi_event_get) eventGet = nullptr;

    bool resolve(void* library) noexcept
    {
        return find(library, clientOpen, "jack_client_open") && find(library, clientClose, "jack_client_close")
            && find(library, clientName, "jack_get_client_name") && find(library, portRegister, "jack_port_register")
            && find(library, portName, "jack_port_name")
            && find(library, setProcessCallback, "jack_set_process_callback")
            && find(library, activate, "jack_activate") && find(library, deactivate, "jack_deactivate")
            && find(library, portBuffer, "jack_port_get_buffer")
            && find(library, eventCount, "jack_midi_get_event_count") && find(library, eventGet, "jack_midi_event_get");
    }

private:
    template <typename Function>
    static bool find(void* library, Function& function, const char* name) noexcept
    {
        function = reinterpret_cast<Function>(::dlsym(library, name));
        return function != nullptr;
    }
};

// Loaded by the first open and then only read; the library stays loaded.
JackFunctions jack;

const char* loadJack() noexcept
{
    // Runs once per process as the static's initializer; later calls get the same answer, so a
    // failed load is never retried and the library is never closed.
    static const char* const failure = []() noexcept -> const char* {
        void* library = ::dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return "the JACK library is not installed";
        return jack.resolve(library) ? nullptr : "the JACK library lacks MIDI functions";
    }();
    return failure;
}
} // namespace

JackMidiInput::~JackMidiInput()
{
    close();
}

std::string JackMidiInput::open(const std::string& clientName, const std::string& portName, Receiver& newReceiver)
{
    close();
    if (const char* failure = loadJack())
        return failure;

    jack_status_t status {};
    auto* jackClient = jack.clientOpen(clientName.c_str(), JackNoStartServer, &status);
    if (jackClient == nullptr)
        return "no JACK server is running";
    auto* jackPort = jack.portRegister(jackClient, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (jackPort == nullptr)
    {
        // The half-made client is closed here, and client stays null, so a failed open leaves
        // nothing for close to undo.
        jack.clientClose(jackClient);
        return "JACK refused the MIDI port \"" + portName + "\"";
    }

    client = jackClient;
    port = jackPort;
    receiver = &newReceiver;
    written.store(0);
    read.store(0);
    stopping.store(false);
    pending.store(false);
    reader = std::thread([this] { readerLoop(); });
    jack.setProcessCallback(jackClient, &JackMidiInput::process, this);
    if (jack.activate(jackClient) != 0)
    {
        close();
        return "the JACK server did not start the MIDI client";
    }
    fullPortName = jack.portName(jackPort);
    return {};
}

void JackMidiInput::close() noexcept
{
    if (client == nullptr)
        return;
    auto* jackClient = static_cast<jack_client_t*>(client);
    // Deactivating first stops process, so nothing writes the ring or releases the semaphore while
    // the reader is shut down.
    jack.deactivate(jackClient);
    jack.clientClose(jackClient);
    client = nullptr;
    port = nullptr;

    stopping.store(true);
    // Releases only when no wake is pending, since a binary semaphore must not exceed one; the
    // reader wakes, sees stopping and returns.
    if (!pending.exchange(true))
        wake.release();
    reader.join();
    receiver = nullptr;
    fullPortName.clear();
}

// JACK's real-time thread: copies, never waits.
int JackMidiInput::process(std::uint32_t frames, void* context)
{
    auto& self = *static_cast<JackMidiInput*>(context);
    void* buffer = jack.portBuffer(static_cast<jack_port_t*>(self.port), frames);
    const auto count = jack.eventCount(buffer);
    auto end = self.written.load(std::memory_order_relaxed);
    const auto start = end;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event {};
        // Skips events that cannot be fetched, are empty, exceed three bytes, or begin with a data
        // byte rather than a status byte.
        if (jack.eventGet(&event, buffer, i) != 0 || event.size == 0 || event.size > 3 || (event.buffer[0] & 0x80) == 0)
            continue;
        // Unsigned subtraction gives the number of unread messages even after the counters wrap;
        // 1024 means every slot is taken.
        if (end - self.read.load(std::memory_order_acquire) == ringSize)
            continue; // the reader fell a whole ring behind: drop rather than wait
        // ringSize divides 2^32, so slots stay in step when end wraps: 4294967295 maps to slot
        // 1023 and the following 0 to slot 0.
        auto& message = self.ring[end % ringSize];
        message.size = static_cast<std::uint8_t>(event.size);
        for (std::size_t b = 0; b < event.size; ++b)
            message.bytes[b] = event.buffer[b];
        ++end;
    }
    if (end != start)
    {
        self.written.store(end);
        if (!self.pending.exchange(true))
            self.wake.release();
    }
    return 0;
}

void JackMidiInput::readerLoop()
{
    for (;;)
    {
        wake.acquire();
        // Cleared before written is read, so a message published during this pass releases the
        // semaphore again and is not missed.
        pending.store(false);
        if (stopping.load())
            return;
        const auto end = written.load();
        for (auto next = read.load(std::memory_order_relaxed); next != end; ++next)
        {
            const auto& message = ring[next % ringSize];
            receiver->jackMidiReceived(message.bytes.data(), message.size);
            // Stored only after the receiver returns, so process cannot reuse a slot whose message
            // is still being delivered.
            read.store(next + 1, std::memory_order_release);
        }
    }
}
} // namespace platform
