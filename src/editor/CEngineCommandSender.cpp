#include "editor/CEngineCommandSender.h"

#include "engine/MEngineCommand.h"

#include <algorithm>

namespace
{
constexpr uint8_t controllerStatus = 0xB0; // on the first channel, the window's own
constexpr uint8_t allSoundOff = 120;

bool isStop(const MMidiEvent& event) noexcept
{
    return event.status == controllerStatus && event.data1 == allSoundOff;
}

// Whether a newer order leaves nothing for a waiting one to do.
bool supersedes(const MMidiEvent& newer, const MMidiEvent& older) noexcept
{
    if (isStop(newer))
        return isStop(older);
    if (!isEngineCommand(newer) || !isEngineCommand(older))
        return false;
    if (newer.status == static_cast<uint8_t>(MEngineCommand::makeOnlyActiveGroup))
        return true;
    return older.group == newer.group && older.status != static_cast<uint8_t>(MEngineCommand::makeOnlyActiveGroup);
}
} // namespace

void CEngineCommandSender::stopAllSound()
{
    MMidiEvent stop;
    stop.status = controllerStatus;
    stop.data1 = allSoundOff;
    stop.position = -1;
    send(stop);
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
