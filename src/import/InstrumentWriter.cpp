/*
 * Writes an instrument file in one pass. InstrumentWriter::write checks the destination, the
 * layout text and the background picture before anything is created. It then gives a Session a
 * stream on a temporary file beside the destination, and renames that file into place only after
 * every byte has gone out and the stream reports no error. Session::writeAll lays down the header,
 * background and layout, then walks the groups and zones in order. writeZone opens each distinct
 * sample file once and keeps its name and default zone record in samples, so later zones naming
 * the same file reuse that entry.
 */
#include "import/InstrumentWriter.h"

#include "import/RecordJson.h"
#include "import/WaveSample.h"
#include "editor/CLayoutPictureDecoder.h"
#include "engine/ZoneRecord.h"
#include "resources/DefaultLayout.h"

#include <juce_graphics/juce_graphics.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace kx17
{
namespace
{
// Upper bound in bytes on a sample name written by writeZone; the other strings go out without a
// length check.
constexpr int stringLimit = 1024;
// 50 MiB, which also keeps the layout's size within the int that isValidString takes in
// loadLayout.
constexpr juce::int64 layoutLimit = 52428800;
constexpr juce::int64 embeddedDataLimit = 0xffffffffLL; // the player addresses one sample's data in 32 bits

// Every failure message is one line of the form "where: message", e.g. "groups[0].zones[3]: ...".
juce::Result failAt(const juce::String& where, const juce::String& message)
{
    return juce::Result::fail(where + ": " + message);
}

// The layout file's bytes, as the NUL-terminated UTF-8 string the player reads.
juce::Result loadLayout(const juce::File& file, juce::MemoryBlock& out)
{
    const juce::String where = "layout " + file.getFullPathName();
    if (! file.existsAsFile())
        return failAt(where, "no such file");
    if (file.getSize() > layoutLimit)
        return failAt(where, "larger than the layout limit of " + juce::String(layoutLimit) + " bytes");
    if (! file.loadFileAsData(out))
        return failAt(where, "cannot be read");
    const auto* bytes = static_cast<const char*>(out.getData());
    // writeAll ends the layout with a single NUL, so an inner NUL would cut the text short for the
    // reader.
    if (std::memchr(bytes, 0, out.getSize()) != nullptr)
        return failAt(where, "contains a NUL byte, which would end the layout early");
    if (! juce::CharPointer_UTF8::isValidString(bytes, static_cast<int>(out.getSize())))
        return failAt(where, "is not UTF-8 text");
    return juce::Result::ok();
}

juce::Result checkBackground(const juce::File& file)
{
    const juce::String where = "background " + file.getFullPathName();
    if (! file.existsAsFile())
        return failAt(where, "no such file");
    // Checked before loading, so an oversized file is never read into memory.
    if (file.getSize() > static_cast<juce::int64>(CLayoutPictureDecoder::maxFileBytes))
        return failAt(where, "larger than the player shows (" + juce::String(CLayoutPictureDecoder::maxFileBytes) + " bytes)");
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData(bytes))
        return failAt(where, "cannot be read");
    // Whatever the player's window would refuse to show is refused here.
    if (! CLayoutPictureDecoder().decode(bytes.getData(), bytes.getSize()).isValid())
        return failAt(where, "not a picture the player can show (PNG or JPEG, at most "
                                 + juce::String(CLayoutPictureDecoder::maxSide) + " pixels a side)");
    return juce::Result::ok();
}

// One pass of writing: the stream, and what it has learned about each sample file.
class Session
{
public:
    // bytesPerSample follows sixteenBitSetting: nonzero stores 2 bytes per sample, zero stores 4.
    // It sizes both the embedded data and its limit check in writeZone. The stream is borrowed and
    // must outlive the session.
    Session(const InstrumentDescription& d, const juce::File& destination, juce::OutputStream& stream)
        : description(d), destinationFolder(destination.getParentDirectory()), out(stream),
          bytesPerSample(d.settings.sixteenBitSetting != 0 ? 2 : 4)
    {
    }

    // Field order is the file format: magic, version, embedded flag, name, vendor, raw settings,
    // note text, background, layout, reserved list, groups. Integers go out through JUCE's
    // writeInt, which is little-endian.
    juce::Result writeAll(const juce::MemoryBlock& layout)
    {
        out.write("OSE ", 4);
        out.writeInt(description.version);
        out.writeByte(description.embedded ? 1 : 0);
        writeString(description.name);
        writeString(description.vendor);
        // The settings struct is copied byte for byte, padding included, so its memory layout is
        // part of the format.
        out.write(&description.settings, sizeof description.settings);
        writeString(description.noteText);

        if (description.background != juce::File())
        {
            // A 32-bit length prefix; the cast relies on checkBackground having held the file to
            // CLayoutPictureDecoder::maxFileBytes.
            out.writeInt(static_cast<int>(description.background.getSize()));
            juce::FileInputStream image(description.background);
            // Comparing the bytes copied with the size already written catches a file that shrank
            // or failed to read after the prefix went out.
            if (image.failedToOpen()
                || out.writeFromInputStream(image, -1) != description.background.getSize())
                return failAt("background " + description.background.getFullPathName(), "cannot be read");
        }
        else
        {
            out.writeInt(0);
        }

        if (layout.getSize() > 0)
            out.write(layout.getData(), layout.getSize());
        // The terminating NUL is written even for an empty layout, so the reader always finds one.
        out.writeByte(0);
        out.writeInt(0); // reserved list

        out.writeInt(static_cast<int>(description.groups.size()));
        // Each group's path, e.g. "groups[2]", is passed down so a failure names the group and
        // zone at fault.
        for (size_t g = 0; g < description.groups.size(); ++g)
            if (auto written = writeGroup(description.groups[g], "groups[" + juce::String(g) + "]"); written.failed())
                return written;
        return juce::Result::ok();
    }

private:
    // What the first zone to name a sample learned about it, kept for later zones naming the same
    // file.
    struct SampleEntry
    {
        juce::String name;      // what the zone section names it
        ZoneRecord defaults;
    };

    // Group layout: NUL-terminated name, raw GroupRecord bytes, a 32-bit zone count, then each
    // zone.
    juce::Result writeGroup(const InstrumentDescription::Group& group, const juce::String& where)
    {
        writeString(group.name);
        out.write(&group.record, sizeof group.record);
        out.writeInt(static_cast<int>(group.zones.size()));
        for (size_t z = 0; z < group.zones.size(); ++z)
            if (auto written = writeZone(group.zones[z], where + ".zones[" + juce::String(z) + "]"); written.failed())
                return written;
        return juce::Result::ok();
    }

    juce::Result writeZone(const InstrumentDescription::Zone& zone, const juce::String& where)
    {
        // Samples are recognised by full path, so one file reached by many zones is opened once;
        // two files sharing only a name are separate entries.
        const auto path = zone.sample.getFullPathName();
        auto known = samples.find(path);
        if (known != samples.end())
        {
            // An embedded sample is stored once, with the first zone that names it.
            writeString(known->second.name);
        }
        else
        {
            WaveSample wave;
            if (auto opened = wave.open(zone.sample); opened.failed())
                return failAt(where, path + ": " + opened.getErrorMessage());

            // Embedded samples are named by embeddedKey, which keeps names unique in the file;
            // referenced ones get their path from the destination's folder.
            SampleEntry entry { description.embedded ? embeddedKey(zone.sample) : relativeName(zone.sample),
                                wave.newZoneRecord() };
            if (entry.name.getNumBytesAsUTF8() > stringLimit)
                return failAt(where, "the sample name \"" + entry.name + "\" is over "
                                         + juce::String(stringLimit) + " bytes");
            writeString(entry.name);

            if (description.embedded)
            {
                // Sized in the stored format, not the source's: 1,000,000 stereo frames at 4 bytes
                // a sample make 8,000,000 bytes. The uint64 operand makes the product 64-bit.
                const auto dataBytes = wave.frameCount() * static_cast<uint64_t>(wave.channelCount() * bytesPerSample);
                if (dataBytes > static_cast<uint64_t>(embeddedDataLimit))
                    return failAt(where, path + ": " + juce::String(dataBytes)
                                             + " bytes of sample data; an embedded sample holds at most 4 GiB");
                // Embedded sample header: bytes per sample, rate, channels, a zero word, the
                // 64-bit frame count, then the converted data.
                out.writeInt(bytesPerSample);
                out.writeInt(wave.sampleRate());
                out.writeInt(wave.channelCount());
                out.writeInt(0);
                out.writeInt64(static_cast<juce::int64>(wave.frameCount()));
                if (auto data = wave.writeData(out, bytesPerSample); data.failed())
                    return failAt(where, path + ": " + data.getErrorMessage());
            }
            // Recorded only after success; any failure above ends the whole write.
            known = samples.emplace(path, entry).first;
        }

        // A copy, so one zone's JSON overrides never reach another zone using the same sample.
        auto record = known->second.defaults;
        if (auto applied = RecordJson::apply(zone.record, record); applied.failed())
            return failAt(where + ".record", applied.getErrorMessage());
        out.write(&record, sizeof record);
        return juce::Result::ok();
    }

    // The sample's file name; a different file with the same name gets "name (2).wav" and so on.
    juce::String embeddedKey(const juce::File& sample)
    {
        auto key = sample.getFileName();
        // If "kick.wav" is taken this tries "kick (2).wav", then "kick (3).wav", until one is
        // free.
        for (int n = 2; usedKeys.count(key) != 0; ++n)
            key = sample.getFileNameWithoutExtension() + " (" + juce::String(n) + ")" + sample.getFileExtension();
        usedKeys.insert(key);
        return key;
    }

    // Relative to the instrument's folder with Windows separators, as instrument
    // files carry them; JUCE gives the absolute path when the two share only the root.
    juce::String relativeName(const juce::File& sample) const
    {
        return sample.getRelativePathFrom(destinationFolder).replaceCharacter('/', '\\');
    }

    // Strings are UTF-8 followed by one NUL, with no length prefix; an empty string is just the
    // NUL.
    void writeString(const juce::String& text)
    {
        if (text.isNotEmpty())
            out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte(0);
    }

    const InstrumentDescription& description;
    const juce::File destinationFolder;
    juce::OutputStream& out;
    const int bytesPerSample;
    std::map<juce::String, SampleEntry> samples;
    std::set<juce::String> usedKeys;
};
} // namespace

// The destination, layout and background are validated before the temporary file exists, so these
// failures leave nothing on disk.
juce::Result InstrumentWriter::write(const InstrumentDescription& description, const juce::File& destination)
{
    if (destination.isDirectory())
        return failAt(destination.getFullPathName(), "is a folder");
    if (! destination.getParentDirectory().isDirectory())
        return failAt(destination.getFullPathName(), "its folder does not exist");

    juce::MemoryBlock layout;
    if (description.layout != juce::File())
    {
        if (auto loaded = loadLayout(description.layout, layout); loaded.failed())
            return loaded;
    }
    else
    {
        // Without a layout of its own an instrument gets the player a new one has:
        // an empty layout would open as an error in the plug-in's window.
        const char* standard = defaultLayoutText();
        // Copied without its NUL; writeAll adds the terminator.
        layout.append(standard, std::strlen(standard));
    }
    if (description.background != juce::File())
        if (auto checked = checkBackground(description.background); checked.failed())
            return checked;

    // Deleted with its contents unless it is renamed into place below.
    juce::TemporaryFile temporary(destination);
    {
        // Scoped to this block so the stream is closed before the temporary file is renamed over
        // the destination.
        auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile());
        if (stream->failedToOpen())
            return failAt(temporary.getFile().getFullPathName(), stream->getStatus().getErrorMessage());

        Session session(description, destination, *stream);
        if (auto written = session.writeAll(layout); written.failed())
            return written;

        // Buffered write errors may surface only at flush, so status is checked before a short
        // file can be renamed into place.
        stream->flush();
        if (stream->getStatus().failed())
            return failAt(temporary.getFile().getFullPathName(), stream->getStatus().getErrorMessage());
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        return failAt(destination.getFullPathName(), "cannot be replaced");
    return juce::Result::ok();
}
} // namespace kx17
