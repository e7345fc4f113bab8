#pragma once

// An engine as the streaming worker sees it: something that serves the refill
// requests of its streaming voices when woken.
class OSEThreadClient
{
public:
    virtual ~OSEThreadClient() = default;
    virtual void serviceStreams() = 0;
};
