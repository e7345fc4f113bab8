/*
 * Opens an X11 connection and a plain top-level window for a plug-in to embed into, then reports
 * what got embedded and which requests the server refused. open installs the error handler and
 * interns the window-manager atoms before it creates and maps the window. Xlib's error handler is
 * process-wide, so errors from every connection land in the same counter and slots. describeErrors
 * names the stored errors through this connection's error database, and the destructor releases
 * only what open created.
 */
#include "Vst2HostWindow.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>

namespace
{
Display* asDisplay (void* d) { return static_cast<Display*> (d); }

// One counter for the whole process, since XSetErrorHandler replaces the handler for every
// connection.
std::atomic<int> errorsSeen { 0 };

// The first few refusals, kept to be named in the report (no requests from inside the handler).
struct RefusedRequest
{
    int error = 0, request = 0, minor = 0;
};
std::array<RefusedRequest, 4> firstRefusals;

// Like a desktop host's toolkit, report X errors instead of exiting on them.
int countError (Display*, XErrorEvent* event)
{
    // The post-increment gives each error its own slot index; from the fifth error on (index 4 and
    // up) it is only counted.
    const int index = errorsSeen++;
    if (index < (int) firstRefusals.size())
        firstRefusals[(size_t) index] = { event->error_code, event->request_code, event->minor_code };
    // Returning instead of exiting, as Xlib's default handler would, lets the test go on and
    // report the errors later.
    return 0;
}

// On a desktop the window manager and the host's toolkit have made these; a bare
// virtual display has none of them until someone asks.
const char* const desktopAtoms[] = {
    "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
    "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_ALLOWED_ACTIONS",
    "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_XEMBED", "_XEMBED_INFO",
};
} // namespace

Vst2HostWindow::~Vst2HostWindow()
{
    if (display == nullptr)
        return;
    if (window != 0)
        XDestroyWindow (asDisplay (display), window);
    XCloseDisplay (asDisplay (display));
}

bool Vst2HostWindow::open (int width, int height)
{
    display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    auto* d = asDisplay (display);
    // Installed before any further request, so errors caused by creating the window are counted
    // too.
    XSetErrorHandler (countError);
    // With only_if_exists False, each atom is created on the server if it does not exist yet.
    for (const char* name : desktopAtoms)
        XInternAtom (d, name, False);
    window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
    XMapWindow (d, window);
    // Waits until the server has handled the create and map, so a handle given out afterwards
    // refers to a mapped window.
    XSync (d, False);
    return true;
}

void* Vst2HostWindow::handle() const
{
    return reinterpret_cast<void*> (window);
}

int Vst2HostWindow::childCount() const
{
    if (display == nullptr)
        return 0;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XSync (asDisplay (display), False);
    if (XQueryTree (asDisplay (display), window, &root, &parent, &children, &count) == 0)
        return 0;
    // XQueryTree allocates the child list, and this function frees it.
    if (children != nullptr)
        XFree (children);
    return (int) count;
}

void Vst2HostWindow::firstChildSize (int& width, int& height) const
{
    // Zero stays when there is no display, the tree query fails, there are no children or the
    // attribute read fails.
    width = height = 0;
    if (display == nullptr)
        return;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XSync (asDisplay (display), False);
    if (XQueryTree (asDisplay (display), window, &root, &parent, &children, &count) == 0)
        return;
    if (count > 0)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (asDisplay (display), children[0], &attributes) != 0)
        {
            width = attributes.width;
            height = attributes.height;
        }
    }
    if (children != nullptr)
        XFree (children);
}

int Vst2HostWindow::errorCount()
{
    return errorsSeen.load();
}

std::string Vst2HostWindow::describeErrors() const
{
    std::string text;
    // Only the stored slots can be named: seven errors still describe four.
    const int count = std::min (errorsSeen.load(), (int) firstRefusals.size());
    for (int i = 0; i < count; ++i)
    {
        const auto& refused = firstRefusals[(size_t) i];
        // "?" stays in both texts when there is no display to look them up with.
        char error[128] = "?", request[128] = "?";
        if (display != nullptr)
        {
            XGetErrorText (asDisplay (display), refused.error, error, sizeof error);
            // The XRequest database is keyed by the major opcode as decimal text; opcodes it does
            // not know get the fallback text.
            XGetErrorDatabaseText (asDisplay (display), "XRequest", std::to_string (refused.request).c_str(), "an extension's request",
                                   request, sizeof request);
        }
        // Entries are joined with "; ", and each ends with the major and minor opcode as "(request
        // major.minor)".
        text += (i > 0 ? "; " : "") + std::string (error) + " for " + request + " (request " + std::to_string (refused.request)
              + "." + std::to_string (refused.minor) + ")";
    }
    return text;
}
