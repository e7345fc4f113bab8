/*
 * Probes and converts the sample files an SFZ import names. probe first asks MWaveFile, which
 * gives frames, sample width, loop and root key. Only when that fails does it fall back to a
 * reader from the basic formats registered in the constructor, which gives frames and bit depth
 * but no loop or root key. playsAsItIs asks the same MWaveFile question, and convert rewrites what
 * only the fallback reads as a WAVE file.
 */
#include "engine/SfzSampleFiles.h"

#include "samples/MWaveFile.h"

namespace
{
// Frames decoded per pass in convert, so a long file is never held in memory whole.
constexpr int blockFrames = 32768;
constexpr int widestChannels = 2;
// Output width: a source deeper than 16 bits is written at 24, any other at 16. For example,
// 32-bit becomes 24 and 8-bit becomes 16.
constexpr unsigned int deepBits = 24;
constexpr unsigned int shallowBits = 16;
} // namespace

SfzSampleFiles::SfzSampleFiles() { formats.registerBasicFormats(); }

bool SfzSampleFiles::playsAsItIs(const juce::File& file)
{
    MWaveFile wave;
    const bool opens = wave.open(file.getFullPathName().toStdString(), nullptr, 0);
    wave.release();
    // A file that opens but holds no frames does not count as playable.
    return opens && wave.frameCount() > 0;
}

std::unique_ptr<juce::AudioFormatReader> SfzSampleFiles::open(const juce::File& file) const
{
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file));
}

SfzMapping::SampleInfo SfzSampleFiles::probe(const juce::File& file) const
{
    SfzMapping::SampleInfo info;
    if (!file.existsAsFile())
    {
        info.problem = "no such file";
        return info;
    }
    MWaveFile wave;
    if (wave.open(file.getFullPathName().toStdString(), nullptr, 0) && wave.frameCount() > 0)
    {
        info.readable = true;
        info.frames = wave.frameCount();
        info.bitsPerSample = wave.bytesPerSample() * 8;
        // A loop whose end is not past its start counts as no loop, and both bounds stay 0.
        info.hasLoop = wave.hasLoop() && wave.loopEnd() > wave.loopStart();
        info.loopStart = info.hasLoop ? static_cast<uint64_t>(wave.loopStart()) : 0;
        info.loopEnd = info.hasLoop ? static_cast<uint64_t>(wave.loopEnd()) : 0;
        // A root key above 127 is no MIDI note, so it is reported as -1.
        info.rootKey = wave.hasRootKey() && wave.rootKey() <= 127 ? wave.rootKey() : -1;
        wave.release();
        return info;
    }
    wave.release();

    const auto reader = open(file);
    if (reader == nullptr)
        info.problem = "not a WAVE, FLAC or Ogg Vorbis file that can be read";
    else if (reader->numChannels < 1 || reader->numChannels > widestChannels)
        info.problem = std::to_string(reader->numChannels) + " channels (only mono and stereo samples play)";
    else if (reader->lengthInSamples <= 0)
        info.problem = "no sample frames";
    else if (reader->lengthInSamples > maximumFrames)
        info.problem = "longer than " + std::to_string(maximumFrames) + " frames";
    else if (!(reader->sampleRate >= 1.0 && reader->sampleRate <= static_cast<double>(INT32_MAX)))
        info.problem = "no usable sample rate";
    else
    {
        info.readable = true;
        info.frames = static_cast<uint64_t>(reader->lengthInSamples);
        info.bitsPerSample = static_cast<int>(reader->bitsPerSample);
    }
    return info;
}

juce::Result SfzSampleFiles::convert(const juce::File& source, const juce::File& destination) const
{
    const auto reader = open(source);
    if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > widestChannels || reader->lengthInSamples <= 0
        || reader->lengthInSamples > maximumFrames)
        return juce::Result::fail(source.getFullPathName() + ": cannot be decoded");

    // Written to a sibling ".part" file and moved into place only when complete, so a failed
    // conversion leaves nothing under the destination's name.
    const auto temporary = destination.getSiblingFile(destination.getFileName() + ".part");
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temporary);
        if (!stream->openedOk() || !stream->setPosition(0) || !stream->truncate().wasOk())
            return juce::Result::fail(temporary.getFullPathName() + ": cannot be written");
        juce::WavAudioFormat wav;
        const unsigned int bits = reader->bitsPerSample > shallowBits ? deepBits : shallowBits;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), reader->sampleRate, reader->numChannels, static_cast<int>(bits), {}, 0));
        // Here the stream is still owned by the unique_ptr and is freed on return.
        if (writer == nullptr)
            return juce::Result::fail(temporary.getFullPathName() + ": no WAVE writer for this format");
        stream.release(); // the writer owns it now

        juce::AudioBuffer<float> block(static_cast<int>(reader->numChannels), blockFrames);
        for (int64_t at = 0; at < reader->lengthInSamples; at += blockFrames)
        {
            const int count = static_cast<int>(std::min<int64_t>(blockFrames, reader->lengthInSamples - at));
            // Cleared so that frames the reader leaves unfilled are silence, not the previous
            // block's data.
            block.clear();
            if (!reader->read(&block, 0, count, at, true, true) || !writer->writeFromAudioSampleBuffer(block, 0, count))
            {
                // The writer is destroyed first so that it closes the stream it owns before the
                // file is deleted.
                writer.reset();
                temporary.deleteFile();
                return juce::Result::fail(source.getFullPathName() + ": decoding or writing failed");
            }
        }
    }
    // The writer went out of scope above, which flushed and closed the file before this move.
    if (!temporary.moveFileTo(destination))
    {
        temporary.deleteFile();
        return juce::Result::fail(destination.getFullPathName() + ": cannot be written");
    }
    return juce::Result::ok();
}
