/*
 * Holds back engine orders that the full event queue refuses and keeps retrying them in order.
 * send pushes straight to the queue only while nothing is waiting. Otherwise it drops the waiting
 * orders the new one supersedes, appends the new one and flushes. The timer repeats the flush
 * every retryPeriodMs until the list is empty.
 */
#include "editor/CEngineCommandSender.h"

#include "engine/MEngineCommand.h"

#include <algorithm>

namespace
{
bool isStop(const MMidiEvent& event) noexcept
{
    return event.status == static_cast<uint8_t>(MEngineCommand::stopAllSound);
}

// Whether a newer order leaves nothing for a waiting one to do.
bool supersedes(const MMidiEvent& newer, const MMidiEvent& older) noexcept
{
    // A stop replaces only an older stop and is replaced only by a newer one. For example, with
    // [activate 2, deactivate 3] waiting, makeOnlyActiveGroup 1 drops both, but a later deactivate
    // 1 keeps it.
    if (isStop(newer) || isStop(older))
        return isStop(newer) && isStop(older);
    if (newer.status == static_cast<uint8_t>(MEngineCommand::makeOnlyActiveGroup))
        return true;
    return older.group == newer.group && older.status != static_cast<uint8_t>(MEngineCommand::makeOnlyActiveGroup);
}
} // namespace

void CEngineCommandSender::stopAllSound()
{
    send(engineCommand(MEngineCommand::stopAllSound, -1));
}

void CEngineCommandSender::makeOnlyActiveGroup(int groupIndex)
{
    send(engineCommand(MEngineCommand::makeOnlyActiveGroup, groupIndex));
}

void CEngineCommandSender::setGroupActive(int groupIndex, bool active)
{
    send(engineCommand(active ? MEngineCommand::activateGroup : MEngineCommand::deactivateGroup, groupIndex));
}

void CEngineCommandSender::discardWaiting()
{
    waiting.clear();
    stopTimer();
}

void CEngineCommandSender::send(const MMidiEvent& event)
{
    // Behind waiting orders a new one waits too, so that they arrive in order.
    if (waiting.empty() && queue.push(event))
        return;
    std::erase_if(waiting, [&event](const MMidiEvent& older) { return supersedes(event, older); });
    waiting.push_back(event);
    sendWaiting();
}

void CEngineCommandSender::sendWaiting()
{
    auto sent = waiting.begin();
    while (sent != waiting.end() && queue.push(*sent))
        ++sent;
    // Only the pushed prefix is erased, so the rest keeps its order.
    waiting.erase(waiting.begin(), sent);
    if (waiting.empty())
        stopTimer();
    else if (!isTimerRunning())
        startTimer(retryPeriodMs);
}

void CEngineCommandSender::timerCallback()
{
    sendWaiting();
}
