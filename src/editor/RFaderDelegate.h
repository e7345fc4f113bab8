#pragma once

class RFader;

// Told about every change of a fader's value that the user makes.
class RFaderDelegate
{
public:
    virtual ~RFaderDelegate() = default;

    // finished is false while the thumb is being dragged and true for a click,
    // a wheel step or a double-click.
    virtual void faderValueChanged(RFader* fader, bool finished) = 0;
};
