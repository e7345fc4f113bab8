// The VST 2 entry point that hosts call. It hands over to the framework's own
// entry and guards one path through it. A host may close an instance whose window
// is still open (or whose window the framework kept alive behind a dialog): the
// framework then deletes the window inside the close without holding its
// host-driven event loop, and the last reference to that loop goes with the
// window's wrapper while the window is still being taken down. Its own message
// thread starts again at that moment and repaints the half-deleted window from
// there. So a close first closes the window as a host should, where the framework
// does hold the loop until the window is gone.

#include <juce_events/juce_events.h>

#include "pluginterfaces/vst2.x/aeffectx.h"

#include <atomic>

// The framework's entry point, renamed when its wrapper is compiled.
extern "C" AEffect* kx17FrameworkVstEntry(audioMasterCallback host);

namespace
{
// Every instance shares the framework's one dispatcher.
std::atomic<AEffectDispatcherProc> frameworkDispatcher { nullptr };

bool onMessageThread()
{
    const auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    return messages != nullptr && messages->isThisTheMessageThread();
}

VstIntPtr VSTCALLBACK guardedDispatcher(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    const auto dispatch = frameworkDispatcher.load();
    // The framework deletes the window in a close only on the message thread. A
    // window kept behind a dialog outlives the first window close, which ends the
    // dialog; the second one takes it down.
    if (opcode == effClose && onMessageThread())
        for (int attempt = 0; attempt < 2; ++attempt)
            dispatch(effect, effEditClose, 0, 0, nullptr, 0.0f);
    return dispatch(effect, opcode, index, value, ptr, opt);
}
} // namespace

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    AEffect* effect = kx17FrameworkVstEntry(host);
    if (effect != nullptr && effect->dispatcher != guardedDispatcher)
    {
        frameworkDispatcher = effect->dispatcher;
        effect->dispatcher = guardedDispatcher;
    }
    return effect;
}
