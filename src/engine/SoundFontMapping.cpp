#include "engine/SoundFontMapping.h"

#include "engine/RecordLimits.h"
#include "engine/SoundFontGenerators.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <map>
#include <numbers>
#include <tuple>

namespace
{
namespace G = SoundFontGenerators;
using File = SoundFontFile;

// How a SoundFont synthesizer of the common kind turns generators into sound.
// Only 40 % of initialAttenuation is applied, as the hardware the format came from did.
constexpr double attenuationShare = 0.4;
// Every voice passes the synthesizer's low-pass filter, which (in FluidSynth, as
// measured) lets the pass band through 1.1 dB louder at initialFilterQ 0 and half a
// decibel quieter for every 10 cB of initialFilterQ, wherever the cutoff lies. The
// filter is not played here; its pass-band level is.
constexpr double filterPassBandDb = 1.1;
constexpr double filterPassBandDbPerQ = -0.05;
// The volume envelope's decay and release run in decibels: their full time spans 96 dB.
constexpr double envelopeSpanDb = 96.0;
// Sustain is an attenuation in centibels, of which 1000 reach the envelope's full span.
constexpr double sustainSpanCentibels = 1000.0;
// A timecent value this low means "no time at all" for delay and attack.
constexpr int32_t zeroTimecents = -32768;
// The volume envelope's shortest delay or hold, their default, is none: the
// synthesizer counts both in whole 64-sample blocks, and about 1 ms comes to one
// block at most.
constexpr int32_t shortestTimecents = -12000;
// Samples with no pitch of their own play as if recorded at middle C.
constexpr int unpitchedRootKey = 60;
constexpr uint8_t unpitchedOriginalPitch = 255;
constexpr int keyCentre = 60;
constexpr int highestKey = 127;
constexpr int32_t fullSpanPan = 500;
constexpr double centreTolerance = 1e-9;

// The engine's release falls from full level towards this much below zero and is cut
// on crossing zero (one time constant); the level that the release times are matched at.
constexpr double engineReleaseUndershoot = 0.5873016;
constexpr double releaseMatchDb = -40.0;

// The engine's velocity response nearest to the synthesizer's (40 log10(v / 127) dB):
// a straight line in decibels from the floor at velocity 0 to full level at 127.
constexpr int32_t velocityFloorDb = -24;
// Layers, stereo pairs and long releases of a usual preset need more voices than a new instrument has.
constexpr int32_t importedVoiceCount = 64;
// A preset pairs each of its zones with each zone of an instrument: the products are
// bounded so that a hostile file cannot make an import take hours.
constexpr std::size_t maximumZones = 4096;
constexpr std::size_t maximumZoneVisits = std::size_t { 1 } << 20;

// Sample loop modes of the sampleModes generator.
enum SampleMode : int32_t { noLoop = 0, continuousLoop = 1, unusedNoLoop = 2, loopUntilRelease = 3 };

double seconds(int32_t timecents) noexcept
{
    return timecents <= zeroTimecents ? 0.0 : std::exp2(static_cast<double>(timecents) / 1200.0);
}

double decibels(double gain) noexcept { return 20.0 * std::log10(gain); }

// The generators in effect in one zone.
struct Values
{
    std::array<int32_t, G::count> value {};
    std::bitset<G::count> given;

    static Values defaults()
    {
        Values v;
        for (int n = 0; n < G::count; ++n)
            v.value[static_cast<std::size_t>(n)] = G::table[static_cast<std::size_t>(n)].defaultValue;
        return v;
    }

    void apply(const File::Zone& zone)
    {
        for (const auto& g : zone.generators)
        {
            if (g.number >= G::count)
                continue;
            const bool range = g.number == G::keyRange || g.number == G::velRange;
            value[g.number] = range || g.number == G::instrument || g.number == G::sampleID
                                  ? static_cast<int32_t>(g.amount)
                                  : static_cast<int32_t>(g.signedAmount());
            given.set(g.number);
        }
    }

    int32_t operator[](int n) const noexcept { return value[static_cast<std::size_t>(n)]; }
    bool has(int n) const noexcept { return given.test(static_cast<std::size_t>(n)); }
};

struct Range
{
    int low = 0, high = highestKey;

    static Range of(const Values& v, int n)
    {
        if (!v.has(n))
            return {};
        const auto amount = static_cast<uint32_t>(v[n]);
        return { static_cast<int>(amount & 0xff), static_cast<int>(amount >> 8) };
    }
    Range intersect(Range other) const { return { std::max(low, other.low), std::min(high, other.high) }; }
    bool empty() const noexcept { return low > high; }
};

bool isTerminal(const File::Zone& zone, int terminal)
{
    return !zone.generators.empty() && zone.generators.back().number == terminal;
}

// The terminal generator's index, or -1. A zone whose last generator is not its
// terminal one is a global zone when it comes first, and is ignored elsewhere.
int target(const File::Zone& zone, int terminal)
{
    return isTerminal(zone, terminal) ? static_cast<int>(zone.generators.back().amount) : -1;
}

// Collects what cannot be played as asked: feature -> the zones it concerns.
class Notes
{
public:
    // A feature names this many of its zones, then counts the rest.
    static constexpr std::size_t zonesShown = 8;

    void add(const std::string& feature, const std::string& zone)
    {
        auto& zones = byFeature[feature];
        if (zones.empty() || zones.back() != zone)
            zones.push_back(zone);
    }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const auto& [feature, zones] : byFeature)
        {
            std::string line = feature + ": ";
            const std::size_t shown = std::min(zones.size(), zonesShown);
            for (std::size_t i = 0; i < shown; ++i)
                line += (i > 0 ? ", " : "") + zones[i];
            if (shown < zones.size())
                line += " and " + std::to_string(zones.size() - shown) + " more";
            out.push_back(line);
        }
        return out;
    }

private:
    std::map<std::string, std::vector<std::string>> byFeature;
};

class PresetMapper
{
public:
    PresetMapper(const File& f, SoundFontMapping::Instrument& out) : file(f), result(out) {}

    void mapPreset(const File::Preset& preset)
    {
        Values presetGlobal;
        int globalModulators = 0;
        for (std::size_t p = 0; p < preset.zones.size(); ++p)
        {
            const auto& zone = preset.zones[p];
            const std::string where = "preset zone " + std::to_string(p);
            const int instrumentIndex = target(zone, G::instrument);
            if (instrumentIndex < 0)
            {
                takeGlobalZone(zone, p, presetGlobal, globalModulators, "zones without an instrument (ignored)", where);
                continue;
            }
            if (static_cast<std::size_t>(instrumentIndex) >= file.instruments().size())
            {
                notes.add("zones naming an instrument the file does not have (skipped)", where);
                continue;
            }
            Values presetValues = presetGlobal;
            presetValues.apply(zone);
            mapInstrument(file.instruments()[static_cast<std::size_t>(instrumentIndex)], presetValues,
                          globalModulators + zone.modulatorCount, where);
        }
        joinStereoPairs();
        for (auto& mapped : zones)
            result.zones.push_back(mapped.zone);
        result.notMapped = notes.lines();
    }

private:
    struct Candidate
    {
        SoundFontMapping::Zone zone;
        Values values;
        std::string where;
        bool joined = false;
    };

    // A zone without the instrument or sample its list points to is the list's
    // global zone when it comes first: its values and modulators apply to every zone
    // after it. Anywhere else it is noted and ignored.
    void takeGlobalZone(const File::Zone& zone, std::size_t index, Values& global, int& globalModulators,
                        const std::string& ignored, const std::string& where)
    {
        if (index > 0)
            return notes.add(ignored, where);
        global.apply(zone);
        globalModulators = zone.modulatorCount;
    }

    void mapInstrument(const File::Instrument& instrument, const Values& presetValues, int presetModulators,
                       const std::string& presetWhere)
    {
        Values global = Values::defaults();
        int globalModulators = 0;
        for (std::size_t i = 0; i < instrument.zones.size(); ++i)
        {
            const auto& zone = instrument.zones[i];
            const std::string where = "\"" + instrument.name + "\" zone " + std::to_string(i) + " (" + presetWhere + ")";
            if (++visits > maximumZoneVisits || zones.size() >= maximumZones)
            {
                if (!full)
                    notes.add("more zones than an instrument takes (" + std::to_string(maximumZones) + "); the rest skipped",
                              where);
                full = true;
                return;
            }
            const int sampleIndex = target(zone, G::sampleID);
            if (sampleIndex < 0)
            {
                takeGlobalZone(zone, i, global, globalModulators, "instrument zones without a sample (ignored)", where);
                continue;
            }
            Values values = global;
            values.apply(zone);
            if (presetModulators + globalModulators + zone.modulatorCount > 0)
                notes.add("modulators not mapped", where);
            mapZone(combine(values, presetValues), static_cast<std::size_t>(sampleIndex), where);
        }
    }

    // Instrument values with the preset's added: ranges intersect, other values sum
    // within the generator's range; instrument-only generators ignore the preset.
    static Values combine(Values values, const Values& preset)
    {
        for (int n = 0; n < G::count; ++n)
        {
            const auto& info = G::table[static_cast<std::size_t>(n)];
            if (n == G::keyRange || n == G::velRange)
            {
                const Range r = Range::of(values, n).intersect(Range::of(preset, n));
                values.value[static_cast<std::size_t>(n)] = r.empty() ? 0x00ff : (r.high << 8 | r.low);
                values.given.set(static_cast<std::size_t>(n));
                continue;
            }
            if (info.support == G::Support::structural || info.support == G::Support::unused)
                continue;
            int64_t sum = values[n];
            if (preset.has(n) && !info.instrumentOnly)
            {
                sum += preset[n];
                values.given.set(static_cast<std::size_t>(n));
            }
            values.value[static_cast<std::size_t>(n)] = static_cast<int32_t>(std::clamp<int64_t>(sum, info.minimum, info.maximum));
        }
        return values;
    }

    void mapZone(const Values& v, std::size_t sampleIndex, const std::string& where)
    {
        if (sampleIndex >= file.samples().size())
            return notes.add("zones naming a sample the file does not have (skipped)", where);
        const auto& sample = file.samples()[sampleIndex];
        if ((sample.type & File::Sample::romType) != 0)
            return notes.add("samples in ROM, which the file does not carry (skipped)", where);
        if (sample.start >= sample.end || sample.end > file.sampleDataFrames())
            return notes.add("samples whose frames lie outside the sample data (skipped)", where);
        if (sample.sampleRate == 0)
            return notes.add("samples without a sample rate (skipped)", where);

        const Range keys = Range::of(v, G::keyRange);
        const Range velocities = Range::of(v, G::velRange);
        if (keys.empty() || velocities.empty() || keys.low > highestKey || velocities.low > highestKey)
            return; // a layer that no note reaches

        ZoneRecord r = ZoneRecord::makeNew();
        r.lowKey = keys.low;
        r.highKey = std::min(keys.high, highestKey);
        r.lowVelocity = velocities.low;
        r.highVelocity = std::min(velocities.high, highestKey);

        mapFrames(v, sample, r, where);
        mapPitch(v, sample, r, where);
        mapLevel(v, r);
        mapEnvelope(v, keys, r, where);
        r.chokeGroup = v[G::exclusiveClass];

        for (int n = 0; n < G::count; ++n)
        {
            const auto& info = G::table[static_cast<std::size_t>(n)];
            if (info.support == G::Support::notMapped && v.has(n) && v[n] != info.defaultValue)
                notes.add(std::string(info.name) + " not mapped", where);
        }

        Candidate candidate { { r, static_cast<int>(sampleIndex), -1 }, v, where };
        zones.push_back(std::move(candidate));
    }

    void mapFrames(const Values& v, const File::Sample& sample, ZoneRecord& r, const std::string& where)
    {
        const auto address = [&v](int fine, int coarse, uint32_t base) {
            return static_cast<int64_t>(base) + v[fine] + static_cast<int64_t>(v[coarse]) * G::coarseOffsetFrames;
        };
        const int64_t first = sample.start, last = sample.end; // last is one past the sample
        int64_t start = address(G::startAddrsOffset, G::startAddrsCoarseOffset, sample.start);
        int64_t end = address(G::endAddrsOffset, G::endAddrsCoarseOffset, sample.end);
        int64_t loopStart = address(G::startloopAddrsOffset, G::startloopAddrsCoarseOffset, sample.loopStart);
        int64_t loopEnd = address(G::endloopAddrsOffset, G::endloopAddrsCoarseOffset, sample.loopEnd);

        // Offsets reach no further than the sample's own frames.
        const int64_t clampedStart = std::clamp(start, first, last - 1);
        const int64_t clampedEnd = std::clamp(end, clampedStart + 1, last);
        if (clampedStart != start || clampedEnd != end)
            notes.add("start or end offsets beyond the sample, kept within it", where);
        start = clampedStart;
        end = clampedEnd;

        r.startFrame = static_cast<uint64_t>(start - first);
        r.endFrame = static_cast<uint64_t>(end - first - 1);

        const int32_t mode = v[G::sampleModes] & 3;
        const bool loops = mode == continuousLoop || mode == loopUntilRelease;
        const bool loopFits = loopStart >= start && loopEnd <= end && loopEnd > loopStart;
        if (loops && !loopFits)
            notes.add("loops outside the played frames, played without the loop", where);
        if (loops && loopFits)
        {
            r.loopMode = ZoneRecord::ForwardLoop;
            r.loopStartFrame = static_cast<uint64_t>(loopStart - first);
            r.loopEndFrame = static_cast<uint64_t>(loopEnd - first);
            if (mode == loopUntilRelease)
                r.flags |= ZoneRecord::LoopUntilRelease;
        }
        else
        {
            r.loopMode = ZoneRecord::PlayToEnd;
            r.loopStartFrame = r.startFrame;
            r.loopEndFrame = r.endFrame + 1;
        }
    }

    void mapPitch(const Values& v, const File::Sample& sample, ZoneRecord& r, const std::string& where)
    {
        const int32_t overriding = v[G::overridingRootKey];
        if (overriding >= 0 && overriding <= highestKey)
            r.rootKey = overriding;
        else
            r.rootKey = sample.originalPitch == unpitchedOriginalPitch || sample.originalPitch > highestKey
                            ? unpitchedRootKey
                            : sample.originalPitch;

        const double cents = v[G::coarseTune] * 100.0 + v[G::fineTune] + sample.pitchCorrection;
        const auto& limit = RecordLimits::of(&ZoneRecord::fineTuneCents);
        if (cents < limit.minimum || cents > limit.maximum)
            notes.add("tuning beyond two octaves, kept at two octaves", where);
        r.fineTuneCents = static_cast<float>(std::clamp<double>(cents, limit.minimum, limit.maximum));

        const int32_t scale = v[G::scaleTuning];
        r.fixedPitch = scale == 0 ? 1 : 0;
        if (scale != 0 && scale != 100)
            notes.add("scale tuning other than 100 or 0, played as 100", where);
    }

    // The zone's level before pan: its attenuation and the filter's pass band.
    static double levelDb(const Values& v)
    {
        return -attenuationShare * v[G::initialAttenuation] / 10.0 + filterPassBandDb + filterPassBandDbPerQ * v[G::initialFilterQ];
    }

    // Attenuation and pan. The synthesizer pans with sine and cosine gains; the engine
    // keeps the louder side at full gain and lowers the other, so the zone's gain
    // takes the louder side's level and its pan the ratio of the two.
    static void mapLevel(const Values& v, ZoneRecord& r)
    {
        const double attenuationDb = levelDb(v);
        const double angle = (v[G::pan] + fullSpanPan) / (2.0 * fullSpanPan) * std::numbers::pi / 2.0;
        const double left = std::cos(angle), right = std::sin(angle);
        const double louder = std::max(left, right);
        const double pan = left >= right ? right / left - 1.0 : 1.0 - left / right;
        // The centre comes out of the sines a rounding error off zero.
        r.pan = std::fabs(pan) < centreTolerance ? 0.0f : static_cast<float>(pan);
        r.gainDb = static_cast<float>(std::max<double>(attenuationDb + decibels(louder), RecordLimits::silentDb));
    }

    // The synthesizer's envelope: delay, a linear attack, hold, then decay and release
    // at a fixed rate in decibels. The engine's: an attack that reaches full level in
    // its time, then exponential decay and release. Decay is matched where it is half
    // way (in decibels) to the sustain level, from the end of the hold (both hold full
    // level first); release where a note let go at full level has fallen by 40 dB.
    void mapEnvelope(const Values& v, Range keys, ZoneRecord& r, const std::string& where)
    {
        const int key = (keys.low + std::min(keys.high, highestKey)) / 2;
        if ((v[G::keynumToVolEnvHold] != 0 || v[G::keynumToVolEnvDecay] != 0) && keys.low != keys.high)
            notes.add("key-number scaling of hold and decay, taken at each zone's middle key", where);
        const int32_t holdTimecents = v[G::holdVolEnv] + v[G::keynumToVolEnvHold] * (keyCentre - key);
        const double decay = seconds(v[G::decayVolEnv] + v[G::keynumToVolEnvDecay] * (keyCentre - key));
        const double sustainShare = std::clamp(v[G::sustainVolEnv] / sustainSpanCentibels, 0.0, 1.0);
        const double sustainDb = sustainShare * envelopeSpanDb;   // below full level

        const auto atLeastShortest = [](int32_t timecents) {
            return timecents <= shortestTimecents ? 0.0f : static_cast<float>(1000.0 * seconds(timecents));
        };
        r.delayMs = atLeastShortest(v[G::delayVolEnv]);
        r.attackMs = static_cast<float>(1000.0 * seconds(v[G::attackVolEnv]));
        r.holdMs = atLeastShortest(holdTimecents);
        if (sustainDb <= 0.0)
        {
            r.sustainDb = 0.0f;
            r.decayMs = 0.0f;
        }
        else
        {
            // Level s is reached in the engine after t = tau * ln((1 - s) / (level - s)); at
            // the half-way level sqrt(s) that is tau * ln((1 + sqrt s) / sqrt s).
            const double s = std::pow(10.0, -sustainDb / 20.0);
            const double halfWay = decay * (sustainDb / 2.0) / envelopeSpanDb;
            const double tau = halfWay / std::log((1.0 + std::sqrt(s)) / std::sqrt(s));
            r.decayMs = static_cast<float>(1000.0 * tau);
            // The full span is silence.
            r.sustainDb = sustainShare >= 1.0 ? RecordLimits::silentDb : static_cast<float>(-sustainDb);
        }

        const double release = seconds(v[G::releaseVolEnv]);
        const double fallFraction = -releaseMatchDb / envelopeSpanDb;
        const double matchLevel = std::pow(10.0, releaseMatchDb / 20.0);
        const double engineFraction = std::log((1.0 + engineReleaseUndershoot) / (matchLevel + engineReleaseUndershoot));
        r.releaseMs = static_cast<float>(1000.0 * release * fallFraction / engineFraction);

        const auto clampTime = [](float& ms) {
            ms = std::clamp(ms, 0.0f, RecordLimits::longestEnvelopeMs);
        };
        clampTime(r.delayMs);
        clampTime(r.attackMs);
        clampTime(r.holdMs);
        clampTime(r.decayMs);
        clampTime(r.releaseMs);
    }

    // A left sample's zone and its linked right sample's zone, over the same keys and
    // velocities, become one stereo zone.
    void joinStereoPairs()
    {
        const auto& samples = file.samples();
        using Key = std::tuple<int, int, int, int, int>;
        const auto keyOf = [](int sampleIndex, const ZoneRecord& r) {
            return Key { sampleIndex, r.lowKey, r.highKey, r.lowVelocity, r.highVelocity };
        };
        std::multimap<Key, Candidate*> rights;
        for (auto& c : zones)
            if ((samples[static_cast<std::size_t>(c.zone.sample)].type & File::Sample::rightType) != 0)
                rights.emplace(keyOf(c.zone.sample, c.zone.record), &c);

        for (auto& left : zones)
        {
            const auto& sample = samples[static_cast<std::size_t>(left.zone.sample)];
            if ((sample.type & File::Sample::leftType) == 0 || left.joined)
                continue;
            auto [first, last] = rights.equal_range(keyOf(sample.link, left.zone.record));
            const auto found = std::find_if(first, last, [&left](const auto& entry) { return !entry.second->joined && entry.second != &left; });
            if (found == last)
                continue;
            Candidate& right = *found->second;
            if (left.values[G::pan] != -fullSpanPan || right.values[G::pan] != fullSpanPan)
                notes.add("stereo pairs not panned fully apart, played as full left and right", left.where);
            // Each side at full gain: the attenuation alone sets the level.
            left.zone.record.gainDb = static_cast<float>(std::max<double>(levelDb(left.values), RecordLimits::silentDb));
            left.zone.record.pan = 0.0f;
            left.zone.rightSample = right.zone.sample;
            right.joined = true;
        }
        std::erase_if(zones, [](const Candidate& c) { return c.joined; });
    }

    const File& file;
    SoundFontMapping::Instrument& result;
    std::vector<Candidate> zones;
    std::size_t visits = 0;
    bool full = false;
    Notes notes;
};
} // namespace

int SoundFontMapping::findPreset(const SoundFontFile& file, int bank, int program)
{
    const auto& presets = file.presets();
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i].bank == bank && presets[i].program == program)
            return static_cast<int>(i);
    return -1;
}

int SoundFontMapping::firstPreset(const SoundFontFile& file)
{
    const auto ordered = file.presetsInOrder();
    return ordered.empty() ? -1 : static_cast<int>(ordered.front() - file.presets().data());
}

SoundFontMapping::Instrument SoundFontMapping::map(const SoundFontFile& file, int presetIndex)
{
    Instrument result;
    if (presetIndex < 0 || static_cast<std::size_t>(presetIndex) >= file.presets().size())
        return result;
    const auto& preset = file.presets()[static_cast<std::size_t>(presetIndex)];
    result.name = preset.name;
    result.bank = preset.bank;
    result.program = preset.program;

    auto& s = result.settings;
    s.velocityCurve = InstrumentSettings::StrongCurve;
    s.velocityFloorDb = velocityFloorDb;
    s.voiceCount = s.voiceCountSetting = importedVoiceCount;
    // 24-bit data would lose its low byte in 16-bit sample memory.
    s.sixteenBitSamples = s.sixteenBitSetting = file.hasLowBytes() ? 0 : 1;

    PresetMapper(file, result).mapPreset(preset);
    return result;
}

std::vector<std::string> SoundFontMapping::modelLimits()
{
    return {
        "decay and release fall exponentially, matched to the file's fall in decibels at the half-way "
        "level (decay) and at -40 dB from full level (release)",
        "velocity follows one straight line in decibels for the whole instrument",
        "layered zones with the same exclusive class cut each other off",
        "the default modulators (modulation wheel vibrato, velocity to filter) are not played",
    };
}
