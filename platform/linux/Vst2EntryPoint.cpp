// The VST 2 entry point that hosts call. It hands over to the framework's own
// entry and guards the close of an instance, which the framework does not make safe
// on every thread:
//
// - A host may close an instance whose window is still open (or whose window the
//   framework kept alive behind a dialog): the framework then deletes the window
//   inside the close without holding its host-driven event loop, and the last
//   reference to that loop goes with the window's wrapper while the window is still
//   being taken down. Its own message thread starts again at that moment and
//   repaints the half-deleted window from there. So a close first closes the window
//   as a host should, where the framework does hold the loop until the window is gone.
// - A close from a thread other than the message thread lets go of the framework's
//   message manager lock before the instance's members are gone, and its
//   host-notification updater then dies on that thread while the message thread may
//   be delivering the updater's last message. So the whole close runs where no
//   message can run beside it: on the message thread.
//
// Which thread is the message thread depends on the event loop. Without a window
// the framework runs its own message thread, and a close from elsewhere is handed to
// it and waited for. While a window is open the host drives the loop: the thread
// that calls the window is the message thread, and messages run only inside the
// host's calls (its idle above all). Waiting for that thread could wait forever, as
// the host may be waiting for the close, so the closing thread takes the loop over
// for the close instead, and the host's thread takes it back on its next call.
// Every call that can run the loop or change who runs it holds one lock, so that the
// loop stays where it is while a close decides and runs.

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>
// The framework's own plug-in message thread: one per process, shared by every
// instance through the framework's shared-resource holder.
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include "pluginterfaces/vst2.x/aeffectx.h"

#include <atomic>
#include <mutex>
#include <utility>

// The framework's entry point, renamed when its wrapper is compiled.
extern "C" AEffect* kx17FrameworkVstEntry(audioMasterCallback host);

namespace
{
// Every instance shares the framework's one dispatcher.
std::atomic<AEffectDispatcherProc> frameworkDispatcher { nullptr };

// Held by every call that can run the event loop or move it between threads.
// Recursive: a host may call in again from a callback made inside the loop.
std::recursive_mutex& loopLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// The host's loop thread while a close has taken the loop from it, else null.
std::atomic<juce::Thread::ThreadID> displacedLoopThread { nullptr };

// The calls in which the framework runs the host-driven loop, or starts or ends it:
// the window's calls, the host's idle, the content scale and the close. Other
// vendor calls may come from the audio thread and must not wait on a close.
bool touchesTheLoop(VstInt32 opcode, VstInt32 index, VstIntPtr value)
{
    switch (opcode)
    {
        case effEditGetRect:
        case effEditOpen:
        case effEditClose:
        case effEditIdle:
        case effClose:
            return true;
        case effVendorSpecific:
            return index == (VstInt32) juce::ByteOrder::bigEndianInt("PreS")
                   && value == (VstIntPtr) juce::ByteOrder::bigEndianInt("AeCs");
        default:
            return false;
    }
}

bool onMessageThread()
{
    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    return messages != nullptr && messages->isThisTheMessageThread();
}

// The framework stops its own message thread while the host drives the loop.
bool hostDrivesTheLoop()
{
    return !juce::SharedResourcePointer<juce::MessageThread>()->isRunning();
}

// Called with the loop lock held: no loop call of the host runs, so nothing else
// runs messages or claims the message thread meanwhile.
void takeOverLoop()
{
    auto* messages = juce::MessageManager::getInstance();
    // After an earlier close took it, the host's thread is still the one to return it to.
    if (displacedLoopThread.load() == nullptr)
        displacedLoopThread = messages->getCurrentMessageThread();
    messages->setCurrentThreadAsMessageThread();
}

// The host's loop thread takes the loop back on its first call after a close took
// it, if the host still drives the loop; once the last window has gone the
// framework's own thread runs it.
void returnLoopTo(juce::Thread::ThreadID caller)
{
    if (caller == nullptr || displacedLoopThread.load() != caller)
        return;
    const std::scoped_lock loop(loopLock());
    if (displacedLoopThread.load() != caller)
        return;
    displacedLoopThread = nullptr;
    if (hostDrivesTheLoop())
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

struct Close
{
    AEffect* effect;
    AEffectDispatcherProc dispatch;
    VstIntPtr result = 0;
    bool ran = false;
};

void* runClose(void* data)
{
    auto& close = *static_cast<Close*>(data);
    close.result = close.dispatch(close.effect, effClose, 0, 0, nullptr, 0.0f);
    close.ran = true;
    return nullptr;
}

// Runs the close on the message thread, taking the loop over where the host drives
// it from another thread. Called with the loop lock held.
void closeWhereNoMessageRuns(Close& close, const juce::MessageThread& frameworkThread)
{
    bool windowClosed = false;
    for (;;)
    {
        if (onMessageThread())
        {
            // Only a host-driven loop has windows; a window call on the framework's
            // own thread would stop that thread from inside itself.
            if (!std::exchange(windowClosed, true) && !frameworkThread.isRunning())
            {
                // A window kept behind a dialog outlives the first window close,
                // which ends the dialog; the second one takes it down.
                for (int attempt = 0; attempt < 2; ++attempt)
                    close.dispatch(close.effect, effEditClose, 0, 0, nullptr, 0.0f);
                // Closing the last window hands the loop back to the framework's thread.
                continue;
            }
            runClose(&close);
            return;
        }
        if (frameworkThread.isRunning())
        {
            juce::MessageManager::getInstance()->callFunctionOnMessageThread(runClose, &close);
            // Only a message manager that is shutting down refuses the call.
            if (!close.ran)
                runClose(&close);
            return;
        }
        takeOverLoop();
    }
}

VstIntPtr closeInstance(AEffect* effect, AEffectDispatcherProc dispatch)
{
    const std::scoped_lock loop(loopLock());
    // The last instance's close drops the last references to the framework and its
    // message thread. Held here, both end on this thread after the close, as they
    // did before: the message thread must not be stopped from inside itself.
    const juce::ScopedJuceInitialiser_GUI framework;
    const juce::SharedResourcePointer<juce::MessageThread> frameworkThread;

    Close close { effect, dispatch };
    closeWhereNoMessageRuns(close, *frameworkThread);
    // With the last window gone the framework's thread runs the loop: nobody takes it back.
    if (frameworkThread->isRunning())
        displacedLoopThread = nullptr;
    return close.result;
}

VstIntPtr VSTCALLBACK guardedDispatcher(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    const auto dispatch = frameworkDispatcher.load();
    returnLoopTo(juce::Thread::getCurrentThreadId());
    if (opcode == effClose)
        return closeInstance(effect, dispatch);
    if (touchesTheLoop(opcode, index, value))
    {
        const std::scoped_lock loop(loopLock());
        return dispatch(effect, opcode, index, value, ptr, opt);
    }
    return dispatch(effect, opcode, index, value, ptr, opt);
}
} // namespace

// The build also points the legacy entry symbol "main" here, in place of the
// framework's own, so that hosts entering there get guarded instances too.
extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    // Creating an instance runs the framework's loop briefly on this thread.
    const std::scoped_lock loop(loopLock());
    AEffect* effect = kx17FrameworkVstEntry(host);
    if (effect != nullptr && effect->dispatcher != guardedDispatcher)
    {
        frameworkDispatcher = effect->dispatcher;
        effect->dispatcher = guardedDispatcher;
    }
    return effect;
}
