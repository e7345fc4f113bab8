// Note dispatch: the engine's MIDI events, taken at their sample positions, turned
// into zone starts, releases, controller actions and pitch bend.

#include "engine/MInstrument.h"

#include "engine/MEngineCommand.h"
#include "engine/MGroup.h"
#include "engine/MidiStatus.h"
#include "samples/MZone.h"
#include "voices/MVoice.h"
#include "voices/SharedTables.h"
#include "voices/VelocityCurves.h"

#include <cmath>
#include <limits>

// The first call of a block drains the shared queue into pendingEvents and rewinds the cursor;
// later calls in the same block only walk that list.
void MInstrument::dispatchEvents(int i, bool last)
{
    if (i == 0)
    {
        events.takeAll(pendingEvents);
        readIndex = 0;
    }

    // Events go strictly in queue order: one due later holds back those behind it.
    // Events without a position (from the editor) are due at the block start.
    while (readIndex < pendingEvents.size())
    {
        const MMidiEvent& event = pendingEvents[readIndex];
        const auto position = static_cast<uint32_t>(event.position < 0 ? 0 : event.position);
        // With positions 5 then 3 in the queue and i = 4, the first event stops the loop, so the
        // one at 3 also waits for sample 5. When last is set, every remaining event is dispatched
        // at sample i, even one whose position lies past the block.
        if (position > static_cast<uint32_t>(i) && !last)
            break;
        // The time handed on is absolute on the sample clock, so key hold times compare across
        // blocks.
        dispatchEvent(event, samplesRendered + static_cast<uint64_t>(i));
        ++readIndex;
    }
    // Emptied once everything is consumed, so the list never carries dispatched events into the
    // next block.
    if (readIndex >= pendingEvents.size())
    {
        pendingEvents.clear();
        readIndex = 0;
    }
}

void MInstrument::dispatchEvent(const MMidiEvent& event, uint64_t now)
{
    // A command is no MIDI: no trigger sees it.
    if (isEngineCommand(event))
    {
        applyCommand(event);
        return;
    }
    // Triggers are re-evaluated before the group loop, so the loop walks the active list as this
    // event leaves it.
    updateGroupTriggers(event);

    const int type = MidiStatus::typeOf(event.status);
    const int channel = MidiStatus::channelOf(event.status);
    const int d1 = event.data1 & MidiStatus::dataMask;
    const int d2 = event.data2 & MidiStatus::dataMask;
    // Data bytes are masked to 0..127, so d1 indexes the 128-entry key and controller arrays
    // directly; a note-on with velocity 0 counts as a note-off.
    const bool isNoteOn = type == MidiStatus::noteOn && d2 > 0;
    const bool isNoteOff = type == MidiStatus::noteOff || (type == MidiStatus::noteOn && d2 == 0);

    for (std::size_t g = 0; g < activeGroups.size(); ++g)
    {
        MGroup& group = *activeGroups[g];
        const bool releaseTrigger = loadField(group.record.releaseTrigger) != 0;
        if (isNoteOn)
        {
            if (!releaseTrigger)
                noteOn(group, event, now);
            // Recorded inside the group loop, so only while some group is active; the release
            // branch below reads these values.
            keyVelocity[static_cast<std::size_t>(d1)] = static_cast<uint8_t>(d2);
            keyTime[static_cast<std::size_t>(d1)] = now;
        }
        else if (isNoteOff && releaseTrigger && !sustainPedal)
        {
            // A key with no recorded velocity releases at full strength.
            int velocity = keyVelocity[static_cast<std::size_t>(d1)];
            if (velocity == 0)
                velocity = 127;
            const float fade = loadField(group.record.releaseFadeMs);
            if (fade > 0.0f)
            {
                // With a 500 ms fade, velocity 100 and a key held 12000 samples at 48000 Hz (250
                // ms), the release plays at (1 - 0.5) * 100 = 50; once held for 500 ms or more it
                // plays at 0.
                const auto heldSamples = now - keyTime[static_cast<std::size_t>(d1)];
                const double held = static_cast<double>(heldSamples) * 1000.0 / sampleRate;
                velocity = held < fade ? static_cast<int>((1.0 - held / fade) * velocity) : 0;
            }
            // The copy keeps key and status; noteOn reads data2 as the played velocity.
            MMidiEvent release = event;
            release.data2 = static_cast<uint8_t>(velocity);
            noteOn(group, release, now);
        }
    }

    if (isNoteOff)
    {
        // Voices carry channel + 1, or 0 for any channel, so tag 0 never appears here.
        const int tag = channel + 1;
        // The loop repeats until the search finds no voice; with the pedal down the search only
        // marks voices as held and finds none.
        while (MVoice* voice = findVoiceToRelease(d1, tag))
            voice->releaseNote();
        return;
    }

    switch (type)
    {
        case MidiStatus::polyAftertouch:
            // Pressure 0..127 becomes an LFO depth of 0..1.
            if (loadField(settings.lfoDepthSource) == InstrumentSettings::DepthFromAfterTouch)
                storeField(settings.lfoDepth, static_cast<float>(d2) / 127.0f);
            break;
        case MidiStatus::controller:
            controllerValues[static_cast<std::size_t>(d1)] = static_cast<uint8_t>(d2);
            handleController(d1, d2);
            break;
        case MidiStatus::programChange:
            currentProgram = static_cast<uint8_t>(d1);
            break;
        case MidiStatus::pitchBend:
        {
            // The 14-bit bend value has d2 as its high seven bits and d1 as its low seven bits; x
            // runs from -1 at bend 0 to just under +1 at the top, scaled by bendRange semitones.
            const int bend = d2 * 128 + d1;
            constexpr float centre = MidiStatus::pitchBendCentre;
            const float x = bend == MidiStatus::pitchBendCentre ? 0.0f : static_cast<float>(bend) / centre - 1.0f;
            // Only the target is stored here; pitchBendRatio is left as it is.
            storeField(pitchBendTarget, semitoneRatio(static_cast<float>(bendRange) * x));
            break;
        }
        default:
            break;
    }
}

void MInstrument::applyCommand(const MMidiEvent& command)
{
    // Stop-all names no group, so it runs before the group lookup.
    if (static_cast<MEngineCommand>(command.status) == MEngineCommand::stopAllSound)
        return stopAllSound();
    // The index may name a group that a load has since removed.
    MGroup* target = group(command.group);
    if (target == nullptr)
        return;
    // Sounding voices play on: a group's activity decides only where new notes go.
    switch (static_cast<MEngineCommand>(command.status))
    {
        case MEngineCommand::makeOnlyActiveGroup:
            deactivateAllGroups();
            activateGroup(target);
            break;
        case MEngineCommand::activateGroup:
            activateGroup(target);
            break;
        case MEngineCommand::deactivateGroup:
            deactivateGroup(target);
            break;
        case MEngineCommand::stopAllSound: // applied above, without a group
        default:
            break;
    }
}

void MInstrument::stopAllSound() noexcept
{
    // During a load nothing is stopped.
    if (isBusy())
        return;
    // A note queued behind a steal goes too, or it would start after the fade.
    for (auto& voice : voices)
        voice->cancelPendingNote();
    killSoundingVoices();
}

void MInstrument::noteOn(MGroup& group, const MMidiEvent& event, uint64_t now)
{
    const int key = event.data1 & MidiStatus::dataMask;
    const int played = event.data2 & MidiStatus::dataMask;
    // Channel-triggered groups tag their voices with that channel + 1, so only a note-off on that
    // channel releases them; other groups use 0, which any channel's note-off releases.
    const int tag = loadField(group.record.trigger) == GroupRecord::Channel ? loadField(group.record.triggerChannel) + 1 : 0;
    const int fixed = loadField(settings.fixedVelocity);
    // A fixed velocity of 1..127 replaces the played one for the voice only; zone choice below
    // still uses the played velocity.
    const int velocity = (fixed >= 1 && fixed <= 127) ? fixed : played;

    if (loadField(group.record.roundRobinMode) == GroupRecord::Stack)
    {
        // Stack mode starts every zone the group yields for this key and velocity, one voice each.
        while (MZone* zone = group.nextStackedZone(key, played))
            startZone(*zone, key, velocity, tag, now);
    }
    else if (MZone* zone = group.pickZone(key, played))
        startZone(*zone, key, velocity, tag, now);

    // Depth follows the played velocity through the curve, even when no zone started.
    if (loadField(settings.lfoDepthSource) == InstrumentSettings::DepthFromVelocity)
        storeField(settings.lfoDepth, velocityCurveValue(loadField(settings.velocityCurve), played));
}

void MInstrument::startZone(MZone& zone, int key, int velocity, int tag, uint64_t now)
{
    // Choking comes first, so voices of the same choke group stop before the new one is allocated.
    choke(loadField(zone.record.chokeGroup));
    if (MVoice* voice = allocateVoice())
    {
        // The sequence number breaks ties between notes that start on the same sample.
        voice->setStartTime(now, ++noteSequence);
        voice->startNote(&zone, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity), static_cast<uint8_t>(tag));
    }
    // Updated even when the pool had no voice to give.
    lastNoteKey = key;
    voiceContext.lastNoteKey = key;
}

void MInstrument::choke(int chokeGroup) noexcept
{
    // Choke group 0 means no choking.
    if (chokeGroup == 0)
        return;
    for (auto& voice : voices)
        if (voice->isActive() && voice->zone() != nullptr && loadField(voice->zone()->record.chokeGroup) == chokeGroup)
            voice->killNote();
}

MVoice* MInstrument::allocateVoice() noexcept
{
    const int32_t polyMode = loadField(settings.polyMode);
    // Mono silences everything first, except during a load.
    if (polyMode == InstrumentSettings::Mono && !isBusy())
        killSoundingVoices();

    // Legato reuses the first active voice, stealing it first if it is releasing, so the new note
    // continues on it.
    if (polyMode == InstrumentSettings::Legato)
        for (auto& voice : voices)
            if (voice->isActive())
            {
                if (voice->isReleasing())
                    voice->stealVoice();
                return voice.get();
            }

    for (auto& voice : voices)
        if (!voice->isActive())
            return voice.get();

    // The oldest voice that is not already being stolen; when every voice is, the
    // one holding the oldest queued note takes the new note in its place.
    MVoice* oldest = nullptr;
    // Non-pending voices win over pending ones, then the earlier start. Example: A pending started
    // at 10, B at 20, C at 15: B replaces A, then C replaces B, and C is stolen.
    for (auto& voice : voices)
        if (oldest == nullptr || (oldest->isPending() && !voice->isPending())
            || (oldest->isPending() == voice->isPending() && voice->startedBefore(*oldest)))
            oldest = voice.get();
    // A pending voice is not stolen again; with an empty pool this returns null.
    if (oldest != nullptr && !oldest->isPending())
        oldest->stealVoice();
    return oldest;
}

MVoice* MInstrument::findVoiceToRelease(int key, int tag) noexcept
{
    for (auto& owned : voices)
    {
        MVoice& voice = *owned;
        if (voice.isActive() && !voice.isReleasing())
        {
            const MZone* zone = voice.zone();
            // One-shots, other keys, other channels and release-trigger voices ignore the
            // note-off.
            if (zone == nullptr || loadField(zone->record.loopMode) == ZoneRecord::OneShot || voice.note() != key
                || (voice.channel() != 0 && voice.channel() != tag)
                || (zone->group != nullptr && loadField(zone->group->record.releaseTrigger) != 0))
                continue;
            if (!sustainPedal)
                return &voice;
            // With the pedal down, matching voices are only marked held and the search goes on, so
            // it returns null.
            if (!voice.isHeldByPedal())
                voice.setHeldByPedal(true);
        }
        else if (voice.matchesPendingNote(static_cast<uint8_t>(key), static_cast<uint8_t>(tag)))
            voice.cancelPendingNote();
    }
    return nullptr;
}

void MInstrument::killSoundingVoices() noexcept
{
    for (auto& voice : voices)
        if (voice->isActive())
            voice->killNote();
}

// Every group's zones are re-derived before one applySettings call.
void MInstrument::setEveryGroupScale(float GroupRecord::*scale, float value)
{
    for (const auto& group : groups)
    {
        storeField(group->record.*scale, value);
        group->updateZones();
    }
    applySettings();
}

void MInstrument::handleController(int controller, int v)
{
    // g runs from 1 at value 0 to 0 at value 127.
    const float g = static_cast<float>(127 - v) / 127.0f;
    switch (controller)
    {
        case MidiController::modWheel:
            if (loadField(settings.lfoDepthSource) == InstrumentSettings::DepthFromModWheel)
                storeField(settings.lfoDepth, static_cast<float>(v) / 127.0f);
            break;
        case MidiController::dataEntry:
            // Any data entry above 0 becomes the bend range in semitones; 0 keeps the old one.
            if (v > 0)
                bendRange = v;
            break;
        case MidiController::channelVolume:
            // Value 127 gives 0 dB, value 0 gives -60 dB, 64 about -29.8 dB.
            storeField(settings.gainDb, g * -60.0f);
            applySettings();
            break;
        case MidiController::balance:
        case MidiController::pan:
            // Balance and pan both map around the centre value to about -1..+1.
            storeField(settings.pan, static_cast<float>(v - MidiController::centreValue) / static_cast<float>(MidiController::centreValue));
            applySettings();
            break;
        case MidiController::expression:
            // Value 0 gives 10^(-1.5), about 0.032; only the target is set.
            storeField(masterGainTarget, std::pow(10.0f, (g * -30.0f) / 20.0f));
            break;
        case MidiController::sustainPedal:
            // Releasing the pedal releases every held voice, except during a load.
            if (v < MidiController::switchOnValue)
            {
                sustainPedal = false;
                if (!isBusy())
                    for (auto& voice : voices)
                        if (voice->isActive() && voice->isHeldByPedal())
                            voice->releaseNote();
            }
            else
                sustainPedal = true;
            break;
        // Value 127 gives 2.0 and 63.5 gives 1.0.
        case MidiController::releaseTime: setEveryGroupScale(&GroupRecord::releaseScale, static_cast<float>(v) / 63.5f); break;
        case MidiController::attackTime: setEveryGroupScale(&GroupRecord::attackScale, static_cast<float>(v) / 63.5f); break;
        case MidiController::brightness:
            // exp(log(x) / 0.2) is x to the fifth power: value 64 gives about 0.032, value 0 gives
            // 0.
            storeField(settings.filterCutoff, std::exp(std::log(static_cast<float>(v) / 127.0f) / 0.2f));
            applySettings();
            break;
        case MidiController::decayTime: setEveryGroupScale(&GroupRecord::decayScale, static_cast<float>(v) / 63.5f); break;
        // Maps 0..127 onto a sustain scale of 0..2.
        case MidiController::vibratoRate: setEveryGroupScale(&GroupRecord::sustainScale, static_cast<float>(v) / 127.0f * 2.0f); break;
        case MidiController::effectsDepth:
            storeField(settings.effectsLevel, static_cast<float>(v) / 127.0f);
            applySettings();
            break;
        case MidiController::allSoundOff:
        case MidiController::allNotesOff:
            stopAllSound();
            break;
        case MidiController::resetAllControllers:
            // Queued, so the reset takes effect through the event queue rather than at once.
            queueControllerReset();
            break;
        default:
            break;
    }
}
