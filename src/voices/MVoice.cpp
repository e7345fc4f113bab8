#include "voices/MVoice.h"

void MVoice::releaseNote() noexcept
{
    if (active)
        releasing = true;
}

void MVoice::killNote() noexcept
{
    if (active)
    {
        fastReleasing = true;
        releasing = true;
    }
}

void MVoice::stopNote() noexcept
{
    active = false;
    fastReleasing = false;
    pending = false;
    pendingZone = nullptr;
}

void MVoice::cancelPendingNote() noexcept
{
    pending = false;
    pendingZone = nullptr;
}

bool MVoice::matchesPendingNote(uint8_t key, uint8_t noteChannel) const noexcept
{
    return pending && pendingNote == key && (pendingChannel == noteChannel || pendingChannel == 0);
}
