#include "COSP.h"

#include "OpenFileLimit.h"

// Called by JUCE's plug-in client once for each instance a host creates.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Every zone of a streaming instrument keeps its sample file open.
    platform::raiseOpenFileLimit(2048);
    return new COSP();
}
