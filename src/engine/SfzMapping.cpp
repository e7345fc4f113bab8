/*
 * Turns a parsed SFZ file into an instrument of engine groups and zones, with a line for each
 * opcode or value that could not be carried over. map names the instrument, sets the voice count
 * and runs a Mapper. The Mapper first reports the opcodes it never reads, then maps each region in
 * file order into a MappedRegion: the sample (probed once per path), keys, pitch, level, envelope,
 * frames and the settings that decide its engine group. After all regions it picks one velocity
 * tracking for the instrument, merges off_by links into choke groups, and sorts regions into
 * groups by GroupKey, key-switch groups first. Messages are deduplicated and capped, with one
 * closing line for the rest.
 */
#include "engine/SfzMapping.h"

#include "engine/RecordLimits.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_set>

namespace
{
using Opcode = SfzFile::Opcode;
using Region = SfzFile::Region;

constexpr int highestKey = 127;
constexpr int defaultKeyCenter = 60;
constexpr int semitonesPerOctave = 12;
// octave_offset is kept within ±10 octaves.
constexpr int maximumOctaveOffset = 10;
constexpr double centsPerSemitone = 100.0;
constexpr double fullPan = 100.0;
constexpr double fullSustainPercent = 100.0;
constexpr double defaultBendCents = 200.0;
// group and off_by are 32-bit numbers; a larger one would not fit the choke map's keys.
constexpr double lowestGroupNumber = std::numeric_limits<int32_t>::min();
constexpr double highestGroupNumber = std::numeric_limits<int32_t>::max();

// Velocity: the engine's straight line in decibels (the "Strong" curve) from the
// floor at velocity 0 to full level at 127 comes nearest to SFZ's squared curve
// (40 log10(v / 127) dB) with a floor of 24 dB at amp_veltrack=100; other tracking
// scales the floor.
constexpr double velocityFloorDbAtFullTracking = 24.0;
// The tracking a region has when amp_veltrack is absent.
constexpr double defaultVelocityTracking = 100.0;
// Layers, round robins and release samples need more voices than a new instrument has.
constexpr int32_t importedVoiceCount = 64;
// The engine's decay approaches the sustain level exponentially: the SFZ decay time
// is where it has come 99 % of the way (a time constant of decay / ln 100).
const double decayTimeConstants = std::log(100.0);
// The lines of what is not mapped: a file of a million faults gets the first ones.
constexpr std::size_t maximumLines = 10000;
// A weight that repeats a zone within this share of the asked one plays as asked.
constexpr double randomWeightTolerance = 0.02;

// Opcodes this mapping reads; every other one is reported as not mapped.
// Read in <control> only: the sample folder and the shift of every note the file names.
const std::set<std::string, std::less<>> controlOpcodes { "default_path", "note_offset", "octave_offset" };

// An opcode outside this set, and a control-only opcode written outside <control>, is reported
// once for each place it is written.
const std::set<std::string, std::less<>> mappedOpcodes {
    "sample", "default_path", "key", "lokey", "hikey", "lovel", "hivel", "pitch_keycenter", "pitch_keytrack", "tune",
    "transpose", "volume", "pan", "amp_veltrack", "ampeg_delay", "ampeg_attack", "ampeg_hold", "ampeg_decay",
    "ampeg_sustain", "ampeg_release", "offset", "end", "loop_mode", "loopmode", "loop_start", "loopstart", "loop_end",
    "loopend", "trigger", "rt_decay", "sw_lokey", "sw_hikey", "sw_last", "sw_default", "seq_length", "seq_position",
    "lorand", "hirand", "group", "off_by", "off_mode", "output", "bend_up", "bend_down",
};

// Spellings of one opcode: the first is the one looked up.
const std::vector<std::vector<std::string_view>> aliases {
    { "loop_mode", "loopmode" },
    { "loop_start", "loopstart" },
    { "loop_end", "loopend" },
};

// What decides a region's engine group.
struct GroupKey
{
    // -1 means the region has no key switch; otherwise the note from sw_last.
    int switchNote = -1;
    bool release = false;
    // Zero until buildGroups derives it from rt_decay for release regions.
    float fadeMs = 0.0f;
    // Output pair counted from 0, so "Output 1" is 0.
    int outputPair = 0;
    int32_t selection = GroupRecord::Stack;

    // Regions with equal keys share one engine group. fadeMs compares exactly, so release regions
    // whose fades differ go to separate groups.
    auto tied() const { return std::tie(switchNote, release, fadeMs, outputPair, selection); }
    bool operator<(const GroupKey& other) const { return tied() < other.tied(); }
};

struct MappedRegion
{
    GroupKey key;
    ZoneRecord record = ZoneRecord::makeNew();
    juce::File sample;
    // seq_position and seq_length both default to 1.
    int seqPosition = 1;
    int seqLength = 1;
    // hirand minus lorand; 1 when neither is given.
    double randomWidth = 1.0;
    // 0 means the region belongs to no SFZ group.
    int64_t sfzGroup = 0;
    int64_t offBy = 0;
    const Opcode* where = nullptr;  // the region's group opcode, for choke notes
    double velocityTracking = defaultVelocityTracking;
    // Opcodes kept only to place messages; null when the value came from a default.
    const Opcode* trackingAt = nullptr;
    const Opcode* randomAt = nullptr;
    double releaseDecay = 0.0;      // rt_decay, dB per second
    const Opcode* releaseDecayAt = nullptr;
};

class Mapper
{
public:
    // Holds references: file, probe and result must outlive run, and result is filled in place.
    Mapper(const SfzFile& f, const SfzMapping::SampleProbe& p, SfzMapping::Instrument& out) : file(f), probe(p), result(out) {}

    void run()
    {
        // Runs before the regions, so these lines come first in notMapped.
        reportUnmappedOpcodes();
        int switchDefault = -1;
        for (const auto& region : file.regions())
        {
            ++result.regionsRead;
            // Counts mapped regions, not regions read; the skip message points at the first region
            // that no longer fits.
            if (regions.size() >= SfzMapping::maximumZones)
            {
                const auto& section = file.sections()[static_cast<std::size_t>(region.section)];
                add(section.source, section.line,
                    "more regions than an instrument takes (" + std::to_string(SfzMapping::maximumZones) + "); this and the rest skipped");
                break;
            }
            mapRegion(region);
            // note() runs after mapRegion so it uses this region's noteShift. The first valid
            // sw_default in file order wins; an invalid one leaves -1 and the next is tried.
            if (const auto* d = file.find(region, "sw_default"); d != nullptr && switchDefault < 0)
                switchDefault = note(d);
        }
        // Order matters: chokeGroup is written into each record and floorDb is set before
        // buildGroups copies the records and computes release fades.
        chooseVelocityTracking();
        assignChokeGroups();
        buildGroups(switchDefault);
        closeLines();
    }

private:
    // ---- messages
    void add(int source, int line, const std::string& text)
    {
        std::string message = file.where(source, line) + ": " + text;
        // The text includes file:line, so a bad value in a <global> that many regions inherit is
        // reported once.
        if (!seen.insert(message).second)
            return;
        if (result.notMapped.size() < maximumLines)
            result.notMapped.push_back(std::move(message));
        else
            ++linesLeftOut;
    }

    void closeLines()
    {
        if (linesLeftOut > 0)
            result.notMapped.push_back(std::to_string(linesLeftOut) + " more lines not listed");
    }
    void add(const Opcode* at, const std::string& text)
    {
        // A value that came from a default has no opcode and produces no line.
        if (at != nullptr)
            add(at->source, at->line, text);
    }

    void reportUnmappedOpcodes()
    {
        for (const auto& section : file.sections())
            for (const auto& opcode : section.opcodes)
            {
                const bool control = section.header == SfzFile::Header::control;
                // In <control> only the three control opcodes count as mapped; elsewhere these
                // three are reported too, default_path included, even though it is in
                // mappedOpcodes.
                if (control ? !controlOpcodes.contains(opcode.name) : !mappedOpcodes.contains(opcode.name) || controlOpcodes.contains(opcode.name))
                    add(&opcode, "opcode \"" + opcode.name + "\" not mapped");
            }
    }

    // ---- values
    const Opcode* get(const Region& region, std::string_view name) const
    {
        // Example: a group's loop_mode and a region's loopmode give the region's, since the region
        // is searched first.
        for (const auto& spellings : aliases)
            if (spellings.front() == name)
            {
                // The nearest section wins; within it, either spelling.
                for (const int section : { region.section, region.group, region.master, region.global })
                    for (const auto spelling : spellings)
                        if (const auto* found = file.findIn(section, spelling))
                            return found;
                return nullptr;
            }
        return file.find(region, name);
    }

    std::optional<double> number(const Opcode* opcode)
    {
        if (opcode == nullptr)
            return std::nullopt;
        double value = 0.0;
        const auto& text = opcode->value;
        const char* first = text.data();
        // from_chars rejects a leading '+', so it is stepped over. The whole text must be a number
        // ("6dB" fails), and inf and nan are refused.
        if (!text.empty() && text.front() == '+')
            ++first;
        const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        {
            add(opcode, opcode->name + "=" + opcode->value + " is not a number (ignored)");
            return std::nullopt;
        }
        return value;
    }

    double number(const Region& region, std::string_view name, double fallback, double minimum, double maximum)
    {
        return number(get(region, name), fallback, minimum, maximum);
    }

    double number(const Opcode* opcode, double fallback, double minimum, double maximum)
    {
        const auto value = number(opcode);
        if (!value)
            return fallback;
        // Out-of-range values are clamped and reported; pan=150 plays as 100.
        if (*value < minimum || *value > maximum)
        {
            add(opcode, opcode->name + "=" + opcode->value + " is outside " + juce::String(minimum).toStdString() + ".."
                            + juce::String(maximum).toStdString() + " (kept within it)");
            return std::clamp(*value, minimum, maximum);
        }
        return *value;
    }

    // A note the file names, moved by the region's note_offset and octave_offset; -1
    // when it names none. A key range's bound moved off the keyboard is kept on its
    // edge (edge set), any other note there is ignored.
    int note(const Opcode* opcode, int edge = -1)
    {
        if (opcode == nullptr)
            return -1;
        const int n = SfzFile::noteNumber(opcode->value);
        if (n < 0)
        {
            // A value of "-1" yields no note without a message.
            if (opcode->value != "-1")
                add(opcode, opcode->name + "=" + opcode->value + " is not a note 0..127 (ignored)");
            return -1;
        }
        // Example: note_offset=2 with octave_offset=-1 gives a shift of -10, so lokey=5 moves to
        // -5 and is kept at 0, while key=5 is ignored.
        const int moved = n + noteShift;
        if (moved >= 0 && moved <= highestKey)
            return moved;
        // lokey passes edge 0 and hikey passes 127. A low bound below 0 becomes 0 and a high bound
        // above 127 becomes 127, but a low bound pushed above 127 or a high bound below 0 gives
        // -1, and the region is skipped.
        if (edge >= 0 && (edge == 0) == (moved < 0))
            return edge;
        add(opcode, opcode->name + "=" + opcode->value + " lies off the keyboard after note_offset and octave_offset (ignored)");
        return -1;
    }

    // note_offset and octave_offset of the region's <control>: every note is moved by them.
    int controlShift(const Region& region)
    {
        const auto* notes = file.findIn(region.control, "note_offset");
        const auto* octaves = file.findIn(region.control, "octave_offset");
        // note_offset is kept within ±127 semitones and octave_offset within ±10 octaves, and both
        // are added up.
        return static_cast<int>(number(notes, 0, -highestKey, highestKey))
               + semitonesPerOctave * static_cast<int>(number(octaves, 0, -maximumOctaveOffset, maximumOctaveOffset));
    }

    // ---- regions
    void mapRegion(const Region& region)
    {
        // Set first, since every note() call for this region reads it.
        noteShift = controlShift(region);
        const auto& section = file.sections()[static_cast<std::size_t>(region.section)];
        const auto* sampleOpcode = get(region, "sample");
        if (sampleOpcode == nullptr || sampleOpcode->value.empty())
            return add(section.source, section.line, "region without a sample (skipped)");
        // A name starting with '*' is a generated sound, not a file.
        if (sampleOpcode->value.front() == '*')
            return add(sampleOpcode, "generated sound \"" + sampleOpcode->value + "\" not mapped (region skipped)");

        MappedRegion m;
        m.sample = SfzMapping::samplePath(file, region, sampleOpcode->value);
        // Probed once per full path and cached in samples.
        const auto& info = sampleInfo(m.sample);
        if (!info.readable)
            return add(sampleOpcode, "sample \"" + sampleOpcode->value + "\": " + info.problem + " (region skipped)");
        ZoneRecord& r = m.record;

        // Keys and velocities.
        int low = 0, high = highestKey, center = defaultKeyCenter;
        // key sets the range and the center at once; lokey and hikey read afterwards override only
        // the range.
        if (const auto* key = get(region, "key"))
        {
            const int k = note(key);
            if (k < 0)
                return add(key, "key=" + key->value + ": no note reaches this region (skipped)");
            low = high = center = k;
        }
        if (const auto* o = get(region, "lokey"))
            low = note(o, 0);
        if (const auto* o = get(region, "hikey"))
            high = note(o, highestKey);
        // lovel defaults to 1, so velocity 0 lies outside the default range.
        const int lowVelocity = static_cast<int>(number(region, "lovel", 1, 0, highestKey));
        const int highVelocity = static_cast<int>(number(region, "hivel", highestKey, 0, highestKey));
        // Example: lokey=70 with hikey=60 leaves no key that reaches the region, so it is skipped.
        if (low < 0 || high < 0 || low > high || lowVelocity > highVelocity)
            return add(section.source, section.line, "region whose key or velocity range no note reaches (skipped)");
        r.lowKey = low;
        r.highKey = high;
        r.lowVelocity = lowVelocity;
        r.highVelocity = highVelocity;

        mapPitch(region, center, info, r);
        mapLevel(region, m);
        mapEnvelope(region, r);
        if (!mapFrames(region, info, r))
            return;
        mapGroupSettings(region, m);
        regions.push_back(std::move(m));
    }

    const SfzMapping::SampleInfo& sampleInfo(const juce::File& sample)
    {
        const auto key = sample.getFullPathName();
        auto known = samples.find(key);
        if (known == samples.end())
            known = samples.emplace(key, probe(sample)).first;
        return known->second;
    }

    void mapPitch(const Region& region, int center, const SfzMapping::SampleInfo& info, ZoneRecord& r)
    {
        // The value "sample" takes the root key from the probed sample instead of a note.
        if (const auto* o = get(region, "pitch_keycenter"); o != nullptr && o->value == "sample")
        {
            // The sample's own unity note, as its file gives it.
            if (info.rootKey >= 0)
                center = info.rootKey;
            else
                add(o, "pitch_keycenter=sample: the sample names no unity note (" + std::to_string(center) + " kept)");
        }
        else if (o != nullptr)
        {
            const int k = note(o);
            if (k >= 0)
                center = k;
        }
        r.rootKey = center;
        // Example: transpose=3 with tune=-20 gives 280 cents.
        const double tune = number(region, "tune", 0, -2400, 2400) + centsPerSemitone * number(region, "transpose", 0, -127, 127);
        const auto& limit = RecordLimits::of(&ZoneRecord::fineTuneCents);
        // The tuning message is placed on transpose when the region has one, else on tune.
        if (tune < limit.minimum || tune > limit.maximum)
            add(get(region, "transpose") != nullptr ? get(region, "transpose") : get(region, "tune"),
                "tuning beyond two octaves, kept at two octaves");
        r.fineTuneCents = static_cast<float>(std::clamp<double>(tune, limit.minimum, limit.maximum));
        const auto* track = get(region, "pitch_keytrack");
        const auto tracking = number(track);
        // Only pitch_keytrack=0 fixes the pitch; an absent value or any other number plays with
        // key tracking.
        r.fixedPitch = tracking && *tracking == 0.0 ? 1 : 0;
        if (tracking && *tracking != 0.0 && *tracking != 100.0)
            add(track, "pitch_keytrack=" + track->value + " played as 100 (only 0 and 100 map)");
        for (const char* name : { "bend_up", "bend_down" })
            if (const auto* o = get(region, name); o != nullptr)
                if (const auto cents = number(o); cents && std::fabs(*cents) != defaultBendCents)
                    add(o, std::string(name) + "=" + o->value
                               + " not mapped: the bend range is the player's (2 semitones, or as controller 6 sets it)");
    }

    void mapLevel(const Region& region, MappedRegion& m)
    {
        m.record.gainDb = static_cast<float>(number(region, "volume", 0, RecordLimits::silentDb, 24.0));
        // SFZ pan -100..100 becomes -1..1; pan=-50 gives -0.5.
        m.record.pan = static_cast<float>(number(region, "pan", 0, -fullPan, fullPan) / fullPan);
        m.velocityTracking = number(region, "amp_veltrack", defaultVelocityTracking, -100, 100);
        m.trackingAt = get(region, "amp_veltrack");
        // Zero tracking ignores velocity, and negative tracking does the same below.
        // velocityTracking itself stays negative, so chooseVelocityTracking leaves it out.
        m.record.ignoreVelocity = m.velocityTracking == 0.0 ? 1 : 0;
        if (m.velocityTracking < 0.0)
            add(get(region, "amp_veltrack"), "negative amp_veltrack (quieter when played harder) not mapped; played without velocity");
        if (m.velocityTracking < 0.0)
            m.record.ignoreVelocity = 1;
    }

    void mapEnvelope(const Region& region, ZoneRecord& r)
    {
        // SFZ times are in seconds, so the engine's longest envelope is converted to seconds for
        // the clamps.
        const double longest = RecordLimits::longestEnvelopeMs / 1000.0;
        const double delay = number(region, "ampeg_delay", 0, 0, longest);
        const double attack = number(region, "ampeg_attack", 0, 0, longest);
        const double hold = number(region, "ampeg_hold", 0, 0, longest);
        const double decay = number(region, "ampeg_decay", 0, 0, longest);
        const double sustain = number(region, "ampeg_sustain", fullSustainPercent, 0, fullSustainPercent);
        const double release = number(region, "ampeg_release", 0, 0, longest);

        r.delayMs = static_cast<float>(1000.0 * delay);
        r.attackMs = static_cast<float>(1000.0 * attack);
        r.holdMs = static_cast<float>(1000.0 * hold);
        // At full sustain the decay has nowhere to go, so it is set to zero.
        if (sustain >= fullSustainPercent)
        {
            r.sustainDb = 0.0f;
            r.decayMs = 0.0f;
        }
        else
        {
            // Example: ampeg_sustain=50 gives 20 log10(0.5), about -6 dB. Zero, or a level below
            // silentDb, gives silentDb.
            r.sustainDb = sustain <= 0.0 ? RecordLimits::silentDb
                                         : static_cast<float>(std::max<double>(20.0 * std::log10(sustain / fullSustainPercent), RecordLimits::silentDb));
            // Example: ampeg_decay=1 gives a time constant of 1000 / ln 100, about 217 ms, capped
            // at the longest envelope.
            r.decayMs = static_cast<float>(std::min(1000.0 * decay / decayTimeConstants, static_cast<double>(RecordLimits::longestEnvelopeMs)));
        }
        // The engine's release falls from full level to silence in about its time, as SFZ's does.
        r.releaseMs = static_cast<float>(1000.0 * release);
    }

    bool mapFrames(const Region& region, const SfzMapping::SampleInfo& info, ZoneRecord& r)
    {
        const auto& section = file.sections()[static_cast<std::size_t>(region.section)];
        // The index of the sample's last frame; offset, end and loop points are clamped to it.
        const double lastFrame = static_cast<double>(info.frames) - 1.0;
        const auto start = static_cast<uint64_t>(number(region, "offset", 0, 0, lastFrame));
        const auto* endOpcode = get(region, "end");
        const auto endValue = number(endOpcode);
        if (endValue && *endValue < 0.0)
        {
            add(endOpcode, "end=" + endOpcode->value + " turns the region off (skipped)");
            return false;
        }
        // Without end the region plays to the last frame; on 1000 frames, end=5000 becomes 999.
        const auto end = static_cast<uint64_t>(std::min(endValue.value_or(lastFrame), lastFrame));
        if (end < start)
        {
            add(section.source, section.line, "region whose end comes before its offset (skipped)");
            return false;
        }
        r.startFrame = start;
        r.endFrame = end;

        const auto* modeOpcode = get(region, "loop_mode");
        // Without loop_mode a sample that has its own loop loops, and any other plays through.
        std::string mode = info.hasLoop ? "loop_continuous" : "no_loop";
        if (modeOpcode != nullptr)
        {
            if (modeOpcode->value == "no_loop" || modeOpcode->value == "one_shot" || modeOpcode->value == "loop_continuous"
                || modeOpcode->value == "loop_sustain")
                mode = modeOpcode->value;
            else
                add(modeOpcode, "loop_mode=" + modeOpcode->value + " is not a loop mode (the sample's own used)");
        }

        // Only one_shot selects OneShot; any other mode plays to the end unless a valid loop is
        // found below.
        r.loopMode = mode == "one_shot" ? ZoneRecord::OneShot : ZoneRecord::PlayToEnd;
        r.loopStartFrame = r.startFrame;
        // The default loop spans the whole played range, its end one past the last frame.
        r.loopEndFrame = r.endFrame + 1;
        if (mode != "loop_continuous" && mode != "loop_sustain")
            return true;

        // SFZ's loop_end is the loop's last frame; the engine's is one past it.
        const double loopStart = number(region, "loop_start", info.hasLoop ? static_cast<double>(info.loopStart) : 0.0, 0, lastFrame);
        // Example: a 1000-frame sample without its own loop, with loop_start=100 and no loop_end,
        // loops over 100..1000, end exclusive. A sample's own loopEnd is taken as one past its
        // last frame, hence the -1 here and the +1 after.
        const double loopEnd = number(region, "loop_end", info.hasLoop ? static_cast<double>(info.loopEnd) - 1.0 : lastFrame, 0, lastFrame) + 1.0;
        // The loop must lie within offset..end and hold at least one frame; otherwise the region
        // plays without it.
        if (loopStart < static_cast<double>(start) || loopEnd > static_cast<double>(end) + 1.0 || loopEnd <= loopStart)
        {
            add(modeOpcode != nullptr ? modeOpcode->source : section.source, modeOpcode != nullptr ? modeOpcode->line : section.line,
                "loop outside the played frames, played without the loop");
            return true;
        }
        r.loopMode = ZoneRecord::ForwardLoop;
        r.loopStartFrame = static_cast<uint64_t>(loopStart);
        r.loopEndFrame = static_cast<uint64_t>(loopEnd);
        if (mode == "loop_sustain")
            r.flags |= ZoneRecord::LoopUntilRelease;
        return true;
    }

    void mapGroupSettings(const Region& region, MappedRegion& m)
    {
        if (const auto* trigger = get(region, "trigger"))
        {
            // Only "release" changes the group; any other value except "attack" is reported and
            // played as an attack.
            if (trigger->value == "release")
                m.key.release = true;
            else if (trigger->value != "attack")
                add(trigger, "trigger=" + trigger->value + " played as attack (only attack and release map)");
        }
        if (m.key.release)
        {
            // rt_decay matters only for release regions and is read only for them.
            m.releaseDecay = number(region, "rt_decay", 0, 0, 200);
            m.releaseDecayAt = get(region, "rt_decay");
        }

        if (const auto* last = get(region, "sw_last"))
            m.key.switchNote = note(last);

        const auto* output = get(region, "output");
        // The clamp at 1024 is only for reading; pair numbers of outputPairCount or more play on
        // pair 0, and the opcode is present in that case because the default is 0.
        const auto pair = static_cast<int>(number(region, "output", 0, 0, 1024));
        if (pair >= GroupRecord::outputPairCount)
            add(output, "output=" + output->value + " beyond \"Output " + std::to_string(GroupRecord::outputPairCount)
                            + "\": played on \"Output 1\"");
        m.key.outputPair = pair < GroupRecord::outputPairCount ? pair : 0;

        m.seqLength = static_cast<int>(number(region, "seq_length", 1, 1, 100));
        m.seqPosition = static_cast<int>(number(region, "seq_position", 1, 1, 100));
        const double lorand = number(region, "lorand", 0, 0, 1);
        const double hirand = number(region, "hirand", 1, 0, 1);
        // A region is random when its lorand..hirand range is narrower than 0..1.
        const bool random = lorand > 0.0 || hirand < 1.0;
        m.randomAt = get(region, "lorand") != nullptr ? get(region, "lorand") : get(region, "hirand");
        m.randomWidth = std::max(0.0, hirand - lorand);
        // seq_length above 1 makes the group a round robin even when lorand or hirand are also
        // set.
        if (m.seqLength > 1)
        {
            m.key.selection = GroupRecord::RoundRobin;
            if (random)
                add(m.randomAt, "lorand/hirand together with seq_length: played as round robin only");
        }
        else if (random)
        {
            m.key.selection = GroupRecord::TotalRandom;
            // A zero-width range still plays, as one copy.
            if (m.randomWidth <= 0.0)
                add(m.randomAt, "empty lorand..hirand range: played with the smallest weight");
        }

        if (const auto* g = get(region, "group"))
        {
            // Clamped to the 32-bit range so the number fits the choke map's keys.
            m.sfzGroup = static_cast<int64_t>(number(g, 0, lowestGroupNumber, highestGroupNumber));
            m.where = g;
        }
        if (const auto* o = get(region, "off_by"))
        {
            m.offBy = static_cast<int64_t>(number(o, 0, lowestGroupNumber, highestGroupNumber));
            // The message location prefers the group opcode and falls back to off_by.
            if (m.where == nullptr)
                m.where = o;
        }
        // Any off_mode other than fast is reported; an absent one is not.
        if (const auto* mode = get(region, "off_mode"); mode != nullptr && mode->value != "fast")
            add(mode, "off_mode=" + mode->value + " played as fast (a choked note fades in about a millisecond)");
    }

    // ---- instrument-wide choices
    void chooseVelocityTracking()
    {
        // The most common tracking above zero sets the instrument's floor.
        std::map<double, int> counts;
        for (const auto& m : regions)
            if (m.velocityTracking > 0.0)
                ++counts[m.velocityTracking];
        double tracking = defaultVelocityTracking;
        int best = 0;
        // The map is ordered by value and only a strictly larger count wins, so a tie goes to the
        // smaller tracking: three regions at 100 and three at 50 give 50.
        for (const auto& [value, count] : counts)
            if (count > best)
                best = count, tracking = value;
        for (const auto& m : regions)
            if (m.velocityTracking > 0.0 && m.velocityTracking != tracking && m.trackingAt != nullptr)
                add(m.trackingAt, "amp_veltrack=" + m.trackingAt->value + " played as "
                                      + juce::String(tracking).toStdString() + ", the instrument's most common tracking");
        // Example: a tracking of 50 gives a 12 dB floor, stored as velocityFloorDb -12.
        floorDb = velocityFloorDbAtFullTracking * tracking / defaultVelocityTracking;
        result.settings.velocityCurve = InstrumentSettings::StrongCurve;
        result.settings.velocityFloorDb = -static_cast<int32_t>(std::lround(floorDb));
        result.settings.velocityRangeDb = 0;
    }

    // SFZ's off_by is one-way; the engine's choke group is shared. Groups linked by
    // off_by either way become one choke group.
    void assignChokeGroups()
    {
        // Union-find over SFZ group numbers; findRoot points each node it passes at its
        // grandparent, shortening later searches.
        std::map<int64_t, int64_t> parent;
        const auto findRoot = [&parent](int64_t x) {
            while (parent.at(x) != x)
                x = parent[x] = parent[parent[x]];
            return x;
        };
        for (const auto& m : regions)
            if (m.offBy != 0 && m.sfzGroup != 0)
            {
                parent.try_emplace(m.sfzGroup, m.sfzGroup);
                parent.try_emplace(m.offBy, m.offBy);
                const auto a = findRoot(m.sfzGroup), b = findRoot(m.offBy);
                if (a != b)
                    parent[a] = b;
                if (m.sfzGroup != m.offBy)
                    add(m.where, "group=" + std::to_string(m.sfzGroup) + " off_by=" + std::to_string(m.offBy)
                                     + ": played as one choke group in which every note cuts the others and itself");
            }
            else if (m.offBy != 0 && m.where != nullptr)
                add(m.where, "off_by without a group of its own: a region cuts others only as a member of a group (not mapped)");

        std::map<int64_t, int32_t> chokeOf;
        for (auto& m : regions)
        {
            // A group that no off_by link touches gets no choke group, and its regions keep the
            // choke group their record started with.
            if (m.sfzGroup == 0 || !parent.contains(m.sfzGroup))
                continue;
            const auto root = findRoot(m.sfzGroup);
            // Choke ids are numbered 1, 2, ... in the order their root is first met among the
            // regions.
            const auto id = chokeOf.try_emplace(root, static_cast<int32_t>(chokeOf.size()) + 1).first->second;
            m.record.chokeGroup = id;
        }
    }

    void buildGroups(int switchDefault)
    {
        std::map<GroupKey, std::vector<MappedRegion*>> byKey;
        for (auto& m : regions)
        {
            if (m.key.release)
            {
                // rt_decay in dB per second: the engine lowers a release note's velocity
                // along a straight line, which with this floor falls floorDb over the fade.
                const auto& limit = RecordLimits::of(&GroupRecord::releaseFadeMs);
                // fade = 1000 * floorDb / rt_decay ms; a 24 dB floor with rt_decay=6 gives 4000
                // ms. A zero rt_decay or floor leaves fadeMs at 0.
                if (m.releaseDecay > 0.0 && floorDb > 0.0)
                {
                    const double fade = 1000.0 * floorDb / m.releaseDecay;
                    if (fade > limit.maximum && m.releaseDecayAt != nullptr)
                        add(m.releaseDecayAt, "rt_decay=" + m.releaseDecayAt->value + " falls faster: the longest fade is "
                                                  + std::to_string(static_cast<int>(limit.maximum)) + " ms over the velocity range");
                    m.key.fadeMs = static_cast<float>(std::clamp<double>(fade, limit.minimum, limit.maximum));
                }
            }
            // fadeMs is part of the key, so it must be set before the region is filed by it.
            byKey[m.key].push_back(&m);
        }

        // Key-switch groups first: a switch deactivates every group and the others
        // after it in the list come back at the same event.
        std::vector<std::pair<GroupKey, std::vector<MappedRegion*>>> ordered(byKey.begin(), byKey.end());
        // stable_partition keeps the GroupKey order within each of the two parts.
        std::stable_partition(ordered.begin(), ordered.end(), [](const auto& entry) { return entry.first.switchNote >= 0; });

        for (auto& [key, members] : ordered)
        {
            SfzMapping::Group group;
            auto& g = group.record;
            g.roundRobinMode = key.selection;
            g.outputPair = key.outputPair;
            g.releaseTrigger = key.release ? 1 : 0;
            g.releaseFadeMs = key.fadeMs;
            g.active = 1;
            if (key.switchNote >= 0)
            {
                g.trigger = GroupRecord::Note;
                g.keySwitchNote = key.switchNote;
                // Only the key-switch group whose note equals sw_default starts active; with no
                // sw_default every key-switch group starts inactive.
                g.active = key.switchNote == switchDefault ? 1 : 0;
            }
            group.name = groupName(key);

            if (key.selection == GroupRecord::RoundRobin)
            {
                // The first pick of a new group is its second zone, then on in order:
                // the last position goes first so that position 1 plays first.
                std::stable_sort(members.begin(), members.end(), [](const MappedRegion* a, const MappedRegion* b) {
                    // Example: seq_length=3 with positions 1, 2, 3 gives sort keys 1, 2, 0, so the
                    // order is 3, 1, 2 and position 1 is the second zone.
                    return a->seqPosition % a->seqLength < b->seqPosition % b->seqLength;
                });
            }
            // The narrowest range counts only positive widths; if every width is zero it stays 1.
            double narrowest = 1.0;
            for (const auto* m : members)
                if (m->randomWidth > 0.0)
                    narrowest = std::min(narrowest, m->randomWidth);
            for (const auto* m : members)
            {
                int copies = 1;
                if (key.selection == GroupRecord::TotalRandom)
                    copies = randomCopies(*m, narrowest);
                for (int c = 0; c < copies; ++c)
                    group.zones.push_back({ m->record, m->sample });
            }
            result.groups.push_back(std::move(group));
        }
    }

    // A region's share of a random choice is its width of lorand..hirand: zones are
    // repeated in proportion to the narrowest of the group.
    int randomCopies(const MappedRegion& m, double narrowest)
    {
        // Example: widths 0.5 and 0.25 give 2 copies and 1. Widths 0.3 and 0.2 give a ratio of
        // 1.5, played as 2 copies with a line, since 0.5 exceeds 2 % of 1.5.
        const double ratio = m.randomWidth / narrowest;
        // At least one copy, and at most maximumRandomCopies.
        const int copies = std::clamp(static_cast<int>(std::lround(ratio)), 1, SfzMapping::maximumRandomCopies);
        if (std::fabs(copies - ratio) > randomWeightTolerance * ratio && m.randomAt != nullptr)
            add(m.randomAt, "lorand..hirand weight played as " + std::to_string(copies) + " of "
                                + juce::String(narrowest, 3).toStdString() + " (the nearest whole share of the narrowest range)");
        return copies;
    }

    static std::string groupName(const GroupKey& key)
    {
        std::vector<std::string> parts;
        if (key.switchNote >= 0)
            parts.push_back("Key switch " + std::to_string(key.switchNote));
        if (key.release)
            parts.push_back("Release");
        if (key.selection == GroupRecord::RoundRobin)
            parts.push_back("Round robin");
        if (key.selection == GroupRecord::TotalRandom)
            parts.push_back("Random");
        if (key.outputPair > 0)
            parts.push_back("Output " + std::to_string(key.outputPair + 1));
        // A group with none of these traits is named "Regions"; a release group on key switch 36
        // is named "Key switch 36, Release".
        if (parts.empty())
            return "Regions";
        std::string name;
        for (const auto& part : parts)
            name += (name.empty() ? "" : ", ") + part;
        return name;
    }

    const SfzFile& file;
    const SfzMapping::SampleProbe& probe;
    int noteShift = 0;              // the region's note_offset and octave_offset, in semitones
    SfzMapping::Instrument& result;
    std::vector<MappedRegion> regions;
    // Probe results keyed by full path, so each sample file is probed once.
    std::map<juce::String, SfzMapping::SampleInfo> samples;
    // The full message texts already produced, used by add to drop repeats.
    std::unordered_set<std::string> seen;
    std::size_t linesLeftOut = 0;
    // Stays at the full-tracking floor until chooseVelocityTracking sets it.
    double floorDb = velocityFloorDbAtFullTracking;
};
} // namespace

std::size_t SfzMapping::Instrument::zoneCount() const noexcept
{
    std::size_t count = 0;
    // Random-group copies count as separate zones.
    for (const auto& group : groups)
        count += group.zones.size();
    return count;
}

juce::File SfzMapping::samplePath(const SfzFile& file, const SfzFile::Region& region, const std::string& sample)
{
    std::string path;
    // default_path is put in front of the name as written, with no separator added, so "samples\"
    // and "a.wav" give "samples/a.wav". The result is resolved against the main file's folder,
    // whichever file declared the region.
    if (const auto* base = file.findIn(region.control, "default_path"))
        path = base->value;
    path += sample;
    std::replace(path.begin(), path.end(), '\\', '/');
    // toString keeps a name that is not valid UTF-8 by reading its bytes as Latin-1.
    return file.mainFile().getParentDirectory().getChildFile(SfzFile::toString(path));
}

SfzMapping::Instrument SfzMapping::map(const SfzFile& file, const SampleProbe& probe)
{
    Instrument result;
    result.name = file.mainFile().getFileNameWithoutExtension().toStdString();
    auto& s = result.settings;
    // The voice count is set before run, which changes only the velocity settings.
    s.voiceCount = s.voiceCountSetting = importedVoiceCount;
    Mapper(file, probe, result).run();
    return result;
}

std::vector<std::string> SfzMapping::modelLimits()
{
    // The same fixed list for every file: the ways the engine's model differs from SFZ for any
    // import.
    return {
        "velocity follows one straight line in decibels for the whole instrument (the most common amp_veltrack sets its floor)",
        "the round-robin counter is one per group of regions, shared by all its keys",
        "off_by links groups both ways: every note of a choke group cuts the others and itself, fast",
        "decay and release fall exponentially; the decay has come 99 % of the way to the sustain level at its time",
        "the pitch bend range is the player's (2 semitones, or as controller 6 sets it)",
    };
}
