#pragma once

#include "InstrumentSettings.h"
#include "MEventQueue.h"
#include "MGroup.h"

#include <memory>
#include <string>
#include <vector>

class OSEDelegate;

// The instrument engine: settings, groups and the state that MIDI dispatch and the
// render work on. The processor owns exactly one.
//
// This is the engine's outward shape; note dispatch, voices and effects are added
// behind the same operations, so the processor's calls stay as they are. Until
// then the render outputs silence and drops the events it takes.
class MInstrument
{
public:
    MInstrument();
    ~MInstrument();

    MInstrument(const MInstrument&) = delete;
    MInstrument& operator=(const MInstrument&) = delete;

    InstrumentSettings settings;

    // Any thread: queue a MIDI message for dispatch at a sample of the next block.
    // type is status & 0xF0, channel 0..15; position -1 means "as soon as possible".
    void pushMidiEvent(int type, int channel, int data1, int data2, int position);
    MEventQueue& eventQueue() noexcept { return events; }

    // Audio thread: fill channels with the next numSamples samples. Every channel is
    // cleared first; nothing else happens while the engine is busy.
    void render(float* const* channels, int numChannels, int numSamples);

    void setSampleRate(float rate);
    float outputSampleRate() const noexcept { return sampleRate; }

    // Host tempo: stored when the bpm moves by more than 0.1 or the beat unit changes.
    void setTempo(float bpm, int beatUnit);
    float tempo() const noexcept { return tempoBpm; }
    int beatUnit() const noexcept { return tempoBeatUnit; }

    void setBusy(bool isBusy) noexcept;
    bool isBusy() const noexcept;

    void setDelegate(OSEDelegate* newDelegate) noexcept { delegate = newDelegate; }
    OSEDelegate* getDelegate() const noexcept { return delegate; }

    // Enter the release phase of every sounding voice (host reset).
    void releaseActiveVoices();

    MGroup& createGroup(const std::string& name);
    void activateGroup(MGroup* group);
    bool isGroupActive(const MGroup* group) const;
    int groupCount() const noexcept { return static_cast<int>(groups.size()); }
    MGroup* group(int index) const noexcept;
    MGroup* selectedGroup() const noexcept { return selected; }
    void selectGroup(int index) noexcept;
    int selectedGroupIndex() const noexcept;

    const std::string& name() const noexcept { return instrumentName; }
    const std::string& vendor() const noexcept { return vendorName; }

private:
    std::string instrumentName { "Untitled" };
    std::string vendorName { "Quobix" };
    std::vector<std::unique_ptr<MGroup>> groups;
    std::vector<MGroup*> activeGroups;
    MGroup* selected = nullptr;

    MEventQueue events;
    std::vector<MMidiEvent> pendingEvents;

    float sampleRate = 44100.0f;
    float tempoBpm = 120.0f;
    int tempoBeatUnit = 4;
    bool busy = false;
    OSEDelegate* delegate = nullptr;
};
