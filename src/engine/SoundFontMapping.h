#pragma once

#include "engine/GroupRecord.h"
#include "engine/InstrumentSettings.h"
#include "engine/SoundFontFile.h"
#include "engine/ZoneRecord.h"

#include <string>
#include <vector>

// One preset of a SoundFont turned into what an instrument of this engine holds:
// settings, one group that plays every layer of a note (the Stack mode) and a zone
// for each instrument zone that can sound, with a stereo pair of linked samples as
// one stereo zone. Levels, pan and the volume envelope are chosen so that a note
// sounds as a SoundFont synthesizer of the common kind plays it; what the engine
// has no counterpart for is listed, zone by zone.
class SoundFontMapping
{
public:
    struct Zone
    {
        ZoneRecord record;      // frames count from the first frame of `sample`
        int sample = -1;        // the file's sample: the only or the left channel
        int rightSample = -1;   // the right channel of a stereo zone, else -1
    };

    struct Instrument
    {
        std::string name;
        int bank = 0;
        int program = 0;
        InstrumentSettings settings = InstrumentSettings::makeNew();
        GroupRecord group = GroupRecord::makeNew();
        std::vector<Zone> zones;
        // One line per feature the engine cannot play as the file asks, naming the zones.
        std::vector<std::string> notMapped;
    };

    // The index of the preset with this bank and program, or -1.
    static int findPreset(const SoundFontFile& file, int bank, int program);

    // The preset that comes first by bank, then program; -1 when there is none.
    static int firstPreset(const SoundFontFile& file);

    static Instrument map(const SoundFontFile& file, int presetIndex);

    // What no SoundFont import can carry into an instrument of this engine, whatever the file.
    static std::vector<std::string> modelLimits();
};
