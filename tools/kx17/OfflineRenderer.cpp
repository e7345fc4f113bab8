#include "kx17/OfflineRenderer.h"

#include <algorithm>
#include <cmath>

namespace kx17
{
OfflineRenderer::OfflineRenderer(juce::AudioProcessor& processorToDrive, Settings renderSettings)
    : processor(processorToDrive), settings(renderSettings)
{
    jassert(settings.blockSize > 0 && settings.maximumEventsPerBlock > 0);
}

bool OfflineRenderer::render(const MidiFileSequence& sequence, const BlockWriter& write, const BlockDone& blockDone)
{
    const int blockSize = settings.blockSize;
    const int channels = processor.getTotalNumOutputChannels();
    TempoPlayHead playHead(sequence);

    processor.setNonRealtime(true);
    processor.setPlayHead(&playHead);
    processor.setRateAndBufferSizeDetails(settings.sampleRate, blockSize);
    processor.prepareToPlay(settings.sampleRate, blockSize);

    juce::AudioBuffer<float> buffer(channels, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(static_cast<size_t>(settings.maximumEventsPerBlock) * 16);

    const auto& events = sequence.events();
    const int64_t end = sequence.endSample();
    const int64_t tailEnd = end + std::llround(std::max(0.0, settings.tailSeconds) * settings.sampleRate);
    std::size_t next = 0;
    int64_t position = 0;
    bool written = true;
    rendered = 0;

    auto finishBlock = [&](int numSamples) {
        written = write(buffer, numSamples);
        position += numSamples;
        rendered = position;
        if (blockDone)
            blockDone(rendered);
        return written;
    };

    // The events: the last block ends right after the last event's sample.
    while (position < end && written)
    {
        int numSamples = static_cast<int>(std::min<int64_t>(blockSize, end - position));
        const int64_t blockEnd = position + numSamples;

        std::size_t last = next;
        while (last < events.size() && events[last].sample < blockEnd)
            ++last;
        if (last - next > static_cast<std::size_t>(settings.maximumEventsPerBlock))
        {
            // Too many for one block: end the block before the first event that
            // does not fit. Should more than fit share one sample, the rest go a
            // sample late, at the start of the next block.
            last = next + static_cast<std::size_t>(settings.maximumEventsPerBlock);
            const int64_t cut = events[last].sample;
            if (cut > position)
            {
                numSamples = static_cast<int>(cut - position);
                while (last > next && events[last - 1].sample >= cut)
                    --last;
            }
            else
                numSamples = 1;
        }

        midi.clear();
        for (; next < last; ++next)
        {
            const auto& message = events[next].message;
            const int at = static_cast<int>(std::max<int64_t>(0, events[next].sample - position));
            midi.addEvent(message.getRawData(), message.getRawDataSize(), at);
        }

        buffer.setSize(channels, numSamples, false, false, true);
        processBlock(buffer, midi, playHead, position);
        finishBlock(numSamples);
    }

    // The tail: until the output has been silent for longer than the hold time, or
    // the tail time is over.
    const int64_t hold = holdSamples();
    int64_t silentRun = 0;
    while (position < tailEnd && written)
    {
        const int numSamples = static_cast<int>(std::min<int64_t>(blockSize, tailEnd - position));
        midi.clear();
        buffer.setSize(channels, numSamples, false, false, true);
        processBlock(buffer, midi, playHead, position);
        silentRun = watchedPeak(buffer, numSamples) < silenceLevel ? silentRun + numSamples : 0;
        if (!finishBlock(numSamples) || silentRun > hold)
            break;
    }

    processor.releaseResources();
    processor.setPlayHead(nullptr);
    return written;
}

void OfflineRenderer::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, TempoPlayHead& playHead,
                                   int64_t start)
{
    playHead.setBlockStart(start);
    buffer.clear();
    // As a host does: the processor's callback lock around the call, and silence
    // while the processor has suspended itself.
    const juce::ScopedLock lock(processor.getCallbackLock());
    if (processor.isSuspended())
        buffer.clear();
    else
        processor.processBlock(buffer, midi);
}

int64_t OfflineRenderer::holdSamples() const
{
    const double seconds = settings.silenceHoldSeconds ? settings.silenceHoldSeconds() : 0.0;
    // The tail time bounds the render anyway; this keeps a huge or broken answer in range.
    const double bounded = std::clamp(std::isnan(seconds) ? 0.0 : seconds, 0.0, std::max(0.0, settings.tailSeconds));
    return std::llround(bounded * settings.sampleRate);
}

float OfflineRenderer::watchedPeak(const juce::AudioBuffer<float>& buffer, int numSamples) const
{
    float peak = 0.0f;
    const int channels = std::min(settings.watchedChannels, buffer.getNumChannels());
    for (int c = 0; c < channels; ++c)
        peak = std::max(peak, buffer.getMagnitude(c, 0, numSamples));
    return peak;
}
} // namespace kx17
