#include "COSP.h"

#include "OpenFileLimit.h"

// Called by JUCE's plug-in client once for each instance a host creates.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Room for the sample files that loads and streaming open, in every instance a host runs.
    platform::raiseOpenFileLimit(2048);
    return new COSP();
}
