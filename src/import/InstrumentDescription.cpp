/*
 * Checks a JSON instrument description and builds an InstrumentDescription from it: fromText
 * parses the text, fromVar walks the top object, readGroup handles each group and readZone each
 * zone. Every level first refuses unknown fields, then reads its fields through helpers that
 * prefix each failure with a path such as "groups[2].zones[0].record". Record and settings objects
 * go through RecordJson::apply. The result is built in a local and moved into out only once
 * everything has passed, so a failure leaves out as it was.
 */
#include "import/InstrumentDescription.h"

#include "import/RecordJson.h"
#include "engine/ZoneRecord.h"

#include <initializer_list>
#include <limits>

namespace kx17
{
namespace
{
// Byte limit of the instrument file's short strings (names, vendor, note text).
constexpr int stringLimit = 1024;

juce::Result failAt(const juce::String& where, const juce::String& message)
{
    return juce::Result::fail(where + ": " + message);
}

juce::Result checkObject(const juce::var& value, const juce::String& where,
                         std::initializer_list<const char*> known)
{
    auto* object = value.getDynamicObject();
    if (object == nullptr || value.isArray())
        return failAt(where, "must be an object");
    for (const auto& property : object->getProperties())
    {
        bool isKnown = false;
        // Names must match exactly, case included; the first unknown property ends the check.
        for (const auto* name : known)
            isKnown = isKnown || property.name.toString() == name;
        if (! isKnown)
            return failAt(where, "unknown field \"" + property.name.toString() + "\"");
    }
    return juce::Result::ok();
}

// Reads an optional string property; strings longer than limit UTF-8 bytes are
// refused rather than cut the way the player would cut them.
juce::Result readString(const juce::var& object, const char* key, const juce::String& where, int limit,
                        juce::String& out)
{
    const auto& value = object[key];
    // An absent key leaves out unchanged, so whatever default the caller put there stands, such as
    // a group's "Default Group".
    if (value.isVoid())
        return juce::Result::ok();
    if (! value.isString())
        return failAt(where + "." + key, "must be a string");
    out = value.toString();
    // Bytes are counted, not characters: 400 characters of three bytes each make 1200 bytes, which
    // fails against 1024.
    const auto bytes = static_cast<int>(out.getNumBytesAsUTF8());
    if (bytes > limit)
        return failAt(where + "." + key, juce::String(bytes) + " bytes of UTF-8; the limit is " + juce::String(limit));
    return juce::Result::ok();
}

// File names may be written with either separator (instrument files use backslashes).
juce::File resolve(const juce::File& baseFolder, const juce::String& name)
{
    return baseFolder.getChildFile(name.replaceCharacter('\\', '/'));
}

juce::Result readFile(const juce::var& object, const char* key, const juce::String& where,
                      const juce::File& baseFolder, juce::File& out)
{
    juce::String name;
    // File names get no length limit; only the instrument's short strings are capped.
    if (auto read = readString(object, key, where, std::numeric_limits<int>::max(), name); read.failed())
        return read;
    // A key given as an empty string fails, whereas an absent key leaves out as File(), which the
    // description reads as absent.
    if (object.hasProperty(key) && name.isEmpty())
        return failAt(where + "." + key, "must name a file");
    if (name.isNotEmpty())
        out = resolve(baseFolder, name);
    return juce::Result::ok();
}

juce::Result readZone(const juce::var& json, const juce::String& where, const juce::File& baseFolder,
                      InstrumentDescription::Zone& zone)
{
    if (auto checked = checkObject(json, where, { "sampleName", "record" }); checked.failed())
        return checked;
    if (! json.hasProperty("sampleName"))
        return failAt(where, "missing \"sampleName\"");
    if (auto read = readFile(json, "sampleName", where, baseFolder, zone.sample); read.failed())
        return read;

    // An absent record becomes an empty object, so every field takes its default from the sample
    // when the writer opens it.
    zone.record = json.hasProperty("record") ? json["record"] : juce::var(new juce::DynamicObject());
    // Checked now, on a scratch record, so that description faults show before any file is read.
    auto scratch = ZoneRecord::makeNew();
    // The scratch record is thrown away; zone.record keeps the JSON as given.
    if (auto applied = RecordJson::apply(zone.record, scratch); applied.failed())
        return failAt(where + ".record", applied.getErrorMessage());
    return juce::Result::ok();
}

juce::Result readGroup(const juce::var& json, const juce::String& where, const juce::File& baseFolder,
                       InstrumentDescription::Group& group)
{
    if (auto checked = checkObject(json, where, { "name", "record", "zones" }); checked.failed())
        return checked;
    // Set before readString, so that this name remains when the JSON gives none.
    group.name = "Default Group";
    if (auto read = readString(json, "name", where, stringLimit, group.name); read.failed())
        return read;
    // Only a given record is applied, onto the record GroupRecord::makeNew made.
    if (json.hasProperty("record"))
        if (auto applied = RecordJson::apply(json["record"], group.record); applied.failed())
            return failAt(where + ".record", applied.getErrorMessage());

    const auto& zones = json["zones"];
    // A group without "zones" is accepted with none.
    if (zones.isVoid())
        return juce::Result::ok();
    if (! zones.isArray())
        return failAt(where + ".zones", "must be an array");
    for (int i = 0; i < zones.size(); ++i)
    {
        InstrumentDescription::Zone zone;
        // Each zone's path carries its index, so a fault names the exact zone.
        if (auto read = readZone(zones[i], where + ".zones[" + juce::String(i) + "]", baseFolder, zone); read.failed())
            return read;
        group.zones.push_back(std::move(zone));
    }
    return juce::Result::ok();
}
} // namespace

juce::Result InstrumentDescription::fromVar(const juce::var& json, const juce::File& baseFolder,
                                            InstrumentDescription& out)
{
    InstrumentDescription description;
    const juce::String top = "description";
    if (auto checked = checkObject(json, top, { "name", "vendor", "version", "embedded", "noteText", "layout",
                                                "background", "settings", "groups" });
        checked.failed())
        return checked;

    // The three strings share the same 1024-byte limit.
    for (auto [key, text] : { std::pair { "name", &description.name }, std::pair { "vendor", &description.vendor },
                              std::pair { "noteText", &description.noteText } })
        if (auto read = readString(json, key, top, stringLimit, *text); read.failed())
            return read;

    if (const auto& version = json["version"]; ! version.isVoid())
    {
        // Only whole JSON numbers pass: 199 and 2.5 both fail, and the upper bound keeps the cast
        // to int32_t exact.
        if (! (version.isInt() || version.isInt64()) || juce::int64(version) < 200 || juce::int64(version) > INT32_MAX)
            return failAt(top + ".version", "must be a whole number from 200 to 2147483647 (the player refuses below 200)");
        description.version = static_cast<int32_t>(juce::int64(version));
    }

    if (const auto& embedded = json["embedded"]; ! embedded.isVoid())
    {
        if (! embedded.isBool())
            return failAt(top + ".embedded", "must be true or false");
        description.embedded = embedded;
    }

    if (auto read = readFile(json, "layout", top, baseFolder, description.layout); read.failed())
        return read;
    if (auto read = readFile(json, "background", top, baseFolder, description.background); read.failed())
        return read;

    if (json.hasProperty("settings"))
        if (auto applied = RecordJson::apply(json["settings"], description.settings); applied.failed())
            return failAt(top + ".settings", applied.getErrorMessage());

    if (const auto& groups = json["groups"]; ! groups.isVoid())
    {
        if (! groups.isArray())
            return failAt(top + ".groups", "must be an array");
        for (int i = 0; i < groups.size(); ++i)
        {
            Group group;
            // Group paths start at "groups[", without the "description." prefix the top-level
            // fields carry.
            if (auto read = readGroup(groups[i], "groups[" + juce::String(i) + "]", baseFolder, group); read.failed())
                return read;
            description.groups.push_back(std::move(group));
        }
    }

    // out is written only here, after every check has passed.
    out = std::move(description);
    return juce::Result::ok();
}

juce::Result InstrumentDescription::fromText(const juce::String& text, const juce::File& descriptionFile,
                                             InstrumentDescription& out)
{
    juce::var json;
    // The message names only the file, not its folder; relative names inside resolve from that
    // folder.
    if (auto parsed = juce::JSON::parse(text, json); parsed.failed())
        return juce::Result::fail(descriptionFile.getFileName() + " is not valid JSON: " + parsed.getErrorMessage());
    return fromVar(json, descriptionFile.getParentDirectory(), out);
}
} // namespace kx17
