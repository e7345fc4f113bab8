// The processor and editor need JUCE's message manager: the test thread is the
// message thread, as it is in a host.

#include "../PrivateHome.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
// The framework's top-level windows (dialogs) use the window manager's properties,
// which a bare virtual display without a window manager has never heard of; the
// framework looks them up once, when it first connects. The connection stays open:
// the server forgets them when its last client leaves.
Display* announceWindowManagerProperties()
{
    if (std::getenv("DISPLAY") == nullptr)
        return nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (display != nullptr)
    {
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom(display, name, False);
        XSync(display, False);
    }
    return display;
}
} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    Display* display = announceWindowManagerProperties();
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    if (display != nullptr)
        XCloseDisplay(display);
    return result;
}
