#pragma once

#include "import/InstrumentDescription.h"

#include <juce_core/juce_core.h>

namespace kx17
{
// Writes an instrument file (".ose") from a checked description. The file is
// written beside its destination under a temporary name and renamed into place
// only when everything has been written, so a failure never leaves a partial
// instrument behind nor touches an existing file of that name.
class InstrumentWriter
{
public:
    // A failure message is one line and names the group, zone or file at fault.
    static juce::Result write(const InstrumentDescription& description, const juce::File& destination);
};
} // namespace kx17
