/*
 * Writes a float WAVE file through JUCE's writer into a hidden temporary file beside the
 * destination. open must succeed before write or commit do anything. write appends blocks and
 * counts frames. commit closes the writer so the header goes in, checks the file's size, and only
 * then replaces the destination; without commit, destruction drops the temporary file.
 */
#include "kx17/WaveFileOutput.h"

namespace kx17
{
WaveFileOutput::~WaveFileOutput()
{
    // Uncommitted: the writer goes first, then the temporary file deletes itself.
    writer.reset();
}

juce::Result WaveFileOutput::open(const juce::File& destination, double sampleRate, int numChannels)
{
    // The temporary file is made in the destination's folder, so a missing folder is refused
    // before anything is created.
    if (!destination.getParentDirectory().isDirectory())
        return juce::Result::fail("no such folder: " + destination.getParentDirectory().getFullPathName());

    temporary = std::make_unique<juce::TemporaryFile>(destination, juce::TemporaryFile::useHiddenFile);
    auto output = std::make_unique<juce::FileOutputStream>(temporary->getFile());
    if (output->failedToOpen())
        return juce::Result::fail("cannot write " + temporary->getFile().getFullPathName() + ": "
                                  + output->getStatus().getErrorMessage());

    // JUCE's WAVE writer stores 32-bit samples as IEEE floats (format tag 3).
    juce::WavAudioFormat format;
    // Kept before ownership passes to the writer, so the stream's status can still be read in
    // write and commit.
    stream = output.get();
    writer.reset(format.createWriterFor(output.get(), sampleRate, static_cast<unsigned int>(numChannels), 32, {}, 0));
    if (writer == nullptr)
    {
        stream = nullptr;
        return juce::Result::fail("cannot write a WAVE file of " + juce::String(numChannels) + " channels at "
                                  + juce::String(sampleRate) + " Hz");
    }
    output.release();  // the writer owns it now
    jassert(writer->isFloatingPoint());

    channels = numChannels;
    channelPointers.assign(static_cast<std::size_t>(numChannels) + 1, nullptr);
    framesWritten = 0;
    return juce::Result::ok();
}

bool WaveFileOutput::write(const juce::AudioBuffer<float>& block, int numSamples)
{
    // A block with fewer channels than were opened is refused rather than read out of range.
    if (writer == nullptr || block.getNumChannels() < channels)
        return false;
    for (int c = 0; c < channels; ++c)
        channelPointers[static_cast<std::size_t>(c)] = block.getReadPointer(c);
    if (!writer->writeFromFloatArrays(channelPointers.data(), channels, numSamples))
        return false;
    framesWritten += numSamples;
    // The writer's result alone is not enough: the stream must also report no error so far.
    return stream->getStatus().wasOk();
}

juce::Result WaveFileOutput::commit()
{
    if (writer == nullptr)
        return juce::Result::fail("nothing was written");

    const bool flushed = stream->getStatus().wasOk();
    const auto file = temporary->getFile();
    writer.reset();  // writes the final header and closes the file
    stream = nullptr;

    // The header goes in as the writer closes, unchecked: the file's size tells.
    const int64_t dataBytes = framesWritten * channels * 4;
    // Four bytes per sample plus 44 for a plain RIFF, fmt and data header: 1000 stereo frames need
    // at least 8000 + 44 = 8044 bytes.
    if (!flushed || file.getSize() < dataBytes + 44)
        return juce::Result::fail("could not finish writing " + file.getFullPathName());
    if (!temporary->overwriteTargetFileWithTemporary())
        return juce::Result::fail("could not move the finished file into place from " + file.getFullPathName());
    return juce::Result::ok();
}
} // namespace kx17
