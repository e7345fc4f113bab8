#pragma once

#include <juce_core/juce_core.h>

// A layout's "website" text comes from an instrument file of any origin and is
// kept as given; it may only be handed to the browser when this says yes: an
// absolute http or https URL with a host and no blanks or control characters.
bool isOpenableWebsite(const juce::String& url);
