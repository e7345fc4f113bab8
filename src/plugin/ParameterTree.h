#pragma once

class COSP;

// The groups that have host parameters: the first ten of an instrument.
constexpr int automatedGroupCount = 10;

// Builds the processor's 93 automation parameters in their groups and hands each
// top-level group to the processor. The host's flat index follows the build order.
void addAutomationParameters(COSP& processor);
