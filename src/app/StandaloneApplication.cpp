/*
 * Chooses at start between the standalone window and a windowless HeadlessPlayer, both fed from
 * one PropertiesFile under ~/.config with a .settings suffix. initialise first checks every
 * argument: it answers --help, or rejects an unknown option with return value 2. It then watches
 * the quit signals and goes headless when asked to or when no display answers. A quit request,
 * from the system or from a signal through the event loop, saves the plug-in state, then waits for
 * modal components to close. shutdown destroys the window or player before the settings are
 * written.
 */
#include "HeadlessPlayer.h"

#include <Desktop.h>
#include <QuitSignals.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cstdio>

namespace
{
constexpr const char* headlessOption = "--headless";

void printLine(const juce::String& line)
{
    // Flushed at once, so the line appears even when stdout is a pipe and fully buffered.
    std::fputs((line + "\n").toRawUTF8(), stdout);
    std::fflush(stdout);
}
} // namespace

// The application: the player window where there is a display, the player alone
// where there is none or where the user asks for it. Both keep their devices and
// the instrument in one settings file, so what the window chose plays headless.
class StandaloneApplication final : public juce::JUCEApplication
{
public:
    StandaloneApplication()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        properties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    // Other instances may run at the same time; this one ignores news of them.
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        const auto arguments = getCommandLineParameterArray();
        // Every argument is checked before anything opens, so a bad option quits without touching
        // a device. Giving --headless twice is accepted.
        for (const auto& argument : arguments)
        {
            if (argument == "--help" || argument == "-h")
            {
                printLine("usage: " + getApplicationName() + " [" + headlessOption + "]\n  " + headlessOption
                          + "  play without a window (the default where there is no display)");
                quit();
                return;
            }
            if (argument != headlessOption)
            {
                std::fputs((getApplicationName() + ": unknown option \"" + argument + "\" (try --help)\n").toRawUTF8(),
                           stderr);
                setApplicationReturnValue(2);
                quit();
                return;
            }
        }
        // Registered before either start path, so a signal is handled whichever path follows.
        watchQuitSignals();

        // An explicit --headless skips the display check. Otherwise, the reason added to the start
        // line is the text missingDisplay returns.
        if (arguments.contains(headlessOption))
            startHeadless("");
        else if (const auto missing = missingDisplay(); missing.isNotEmpty())
            startHeadless(" (" + missing + ")");
        else
            openWindow();
    }

    void shutdown() override
    {
        // quitDescriptor stays -1 when no descriptor was made, and then nothing is unregistered.
        if (quitDescriptor >= 0)
            juce::LinuxEventLoop::unregisterFdCallback(quitDescriptor);
        // Both are destroyed before saveIfNeeded, so anything they store in the shared settings
        // while closing is written too.
        window = nullptr;
        headless = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        // State is saved before modal components are cancelled, so a quit that has to wait has
        // still kept the instrument.
        if (headless != nullptr)
            headless->saveState();
        if (window != nullptr)
            window->pluginHolder->savePluginState();

        // cancelAllModalComponents reports whether any were open. In that case the whole quit is
        // retried after 100 ms, saving the state again, until none remain.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay(100, [] {
                // The instance is looked up again when the timer fires, because the lambda
                // captures nothing.
                if (auto* app = JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }
        quit();
    }

private:
    // Why no window can open, or nothing when one can. A display named but not
    // answering (a stale DISPLAY over ssh) counts as none.
    static juce::String missingDisplay()
    {
        if (!platform::hasDesktop())
            return "no display";
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            return "the display does not answer";
        return {};
    }

    void openWindow()
    {
        // The window borrows the user settings (false: no ownership); properties keeps owning them
        // and saves them in shutdown.
        window = std::make_unique<juce::StandaloneFilterWindow>(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            properties.getUserSettings(), false);
        window->setVisible(true);
    }

    void startHeadless(const juce::String& reason)
    {
        headless = std::make_unique<HeadlessPlayer>(*properties.getUserSettings());
        // The player is kept even when no device opened; shutdown destroys it after quit.
        if (!headless->hasAudioDevice())
        {
            std::fputs((getApplicationName() + ": no audio device would open; start JACK, or choose a device in "
                        "the window's Audio/MIDI Settings (kept in "
                        + properties.getUserSettings()->getFile().getFullPathName() + ")\n").toRawUTF8(),
                       stderr);
            // Return value 1 means no device; 2 is kept for a bad option.
            setApplicationReturnValue(1);
            quit();
            return;
        }
        printLine(getApplicationName() + " runs without a window" + reason + ": " + headless->describe()
                  + "; Ctrl-C quits");
    }

    // Ctrl-C and SIGTERM quit as closing the window does, keeping the state.
    void watchQuitSignals()
    {
        quitDescriptor = platform::quitSignalDescriptor();
        // A negative descriptor leaves signals unwatched, and shutdown then skips unregistering.
        if (quitDescriptor < 0)
            return;
        juce::LinuxEventLoop::registerFdCallback(quitDescriptor, [](int descriptor) {
            // Drained first, so that the descriptor stops reporting ready and the callback doesn't
            // fire again for the same signal.
            platform::drainQuitSignals(descriptor);
            if (auto* app = JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    }

    juce::ApplicationProperties properties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
    std::unique_ptr<HeadlessPlayer> headless;
    // -1 until watchQuitSignals gets a descriptor.
    int quitDescriptor = -1;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApplication();
}
