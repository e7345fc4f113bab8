#pragma once

#include <string>

// A top-level X11 window standing in for the host's plug-in window, kept apart
// from the host test so that the X11 headers' macros stay out of it.
class Vst2HostWindow
{
public:
    Vst2HostWindow() = default;
    ~Vst2HostWindow();
    Vst2HostWindow (const Vst2HostWindow&) = delete;
    Vst2HostWindow& operator= (const Vst2HostWindow&) = delete;

    // Connects to the display, sets up what a desktop session provides (the window
    // manager's atoms, a toolkit's non-fatal error handler) and maps an empty
    // window; false without a display.
    bool open (int width, int height);
    // The native handle a host passes with effEditOpen.
    void* handle() const;
    // The windows embedded in it, and the size of the first one (0 x 0 for none).
    int childCount() const;
    void firstChildSize (int& width, int& height) const;
    // X errors any connection of the process has caused since a window was opened.
    static int errorCount();
    // The first few of them: the error and the request it answered.
    std::string describeErrors() const;

private:
    void* display = nullptr;
    unsigned long window = 0;
};
