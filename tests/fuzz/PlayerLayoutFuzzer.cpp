// Feeds arbitrary bytes to the player panel as an instrument's layout XML: the
// panel is built headless, with its message boxes off, then a corner of it is
// drawn. Whatever the layout asks for, the panel keeps to its limits.

#include "editor/CPlayerGUI.h"
#include "engine/MInstrument.h"

#include "FuzzSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <string>

namespace juce
{
// The framework's own dispatch step, as a host's message thread calls it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
// Drawing the whole of a 4096-pixel panel would cost more than the build; a
// corner still draws every kind of control a layout can place there.
constexpr int drawnExtent = 48;

struct Panel
{
    // The engine behind the panel is never played: the smallest pool will do.
    static bool limitPool()
    {
        MInstrument::limitVoicePool(fuzz::voicePoolCeiling, fuzz::preloadCeiling);
        return true;
    }

    bool limited = limitPool();
    // This thread is the message thread: components are built and drawn on it.
    juce::ScopedJuceInitialiser_GUI runtime;
    MInstrument instrument;
    CPlayerGUI panel { instrument, nullptr };

    Panel()
    {
        panel.setShowsMessageBoxes(false);
        // Without a picture of its own the panel decodes the large standard
        // background at every build, which would cost more than the layout.
        juce::Image tiny(juce::Image::ARGB, 2, 2, true);
        juce::MemoryOutputStream png;
        juce::PNGImageFormat().writeImageToStream(tiny, png);
        const auto* bytes = static_cast<const unsigned char*>(png.getData());
        instrument.image.assign(bytes, bytes + png.getDataSize());

        // Text drawn once now makes the framework's glyph cache, and with it its
        // list of objects deleted at shutdown, before this fixture: that list then
        // outlives it at exit instead of being freed twice by the runtime's shutdown.
        juce::Image scratch(juce::Image::ARGB, 8, 8, true);
        juce::Graphics g(scratch);
        g.drawSingleLineText("A", 0, 8);
    }
};

Panel& fixture()
{
    // Made after the engine's worker, so taken down before it at exit.
    static Panel made;
    return made;
}

void checkLimits(const CPlayerGUI& panel)
{
    const auto withinExtent = [](juce::Rectangle<int> r) {
        return r.getWidth() >= 0 && r.getHeight() >= 0 && r.getWidth() <= CPlayerGUI::maxExtent && r.getHeight() <= CPlayerGUI::maxExtent;
    };
    if (!withinExtent(panel.getBounds()) || panel.controls().size() > CPlayerGUI::maxControls)
        __builtin_trap();
    for (const auto* control : panel.controls())
        if (control == nullptr || control->getParentComponent() != &panel || !withinExtent(control->getBounds()))
            __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Panel& f = fixture();
    f.instrument.layout.assign(reinterpret_cast<const char*>(data), size);
    f.panel.loadLayout();
    checkLimits(f.panel);

    const auto corner = f.panel.getLocalBounds().withSize(juce::jmin(drawnExtent, f.panel.getWidth()), juce::jmin(drawnExtent, f.panel.getHeight()));
    if (!corner.isEmpty())
        (void) f.panel.createComponentSnapshot(corner);

    // Each input frees what it built, as the window does when it closes: the panel
    // is emptied, the controls' change messages are delivered as a host's idle
    // time would, and the attribute names no element holds any more are dropped.
    // Otherwise an input leaves more allocated than it found whenever its layout
    // is larger than the last, and libFuzzer searches the whole heap for leaks.
    f.instrument.layout.clear();
    f.panel.loadLayout();
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
    juce::StringPool::getGlobalPool().garbageCollect();
    return 0;
}
