/*
 * Checks the stored instrument, group and zone records by reading their raw byte images at fixed
 * offsets. expectImage compares typed values at listed offsets, and bytesAreZero checks byte
 * ranges that must hold nothing. The tests cover the images of new records, which fields
 * setResetValues keeps, a byte-for-byte copy through a plain buffer, and how applyStoredValues
 * turns stored counts into working values within limits.
 */
#include "engine/GroupRecord.h"
#include "engine/InstrumentSettings.h"
#include "engine/ZoneRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <variant>

namespace
{
// A field's expected value, read from the record's byte image at its stored offset.
struct FieldValue
{
    // Byte offset from the start of the record object, not a field index.
    std::size_t offset;
    // The alternative chosen sets how many bytes are read: int32_t and float read 4, uint64_t
    // reads 8. A plain int literal such as 44100 picks int32_t and 0.0f picks float, so an 8-byte
    // field has to be written as uint64_t { 0 }.
    std::variant<int32_t, float, uint64_t> value;
};

template <typename Record>
void expectImage(const Record& record, std::initializer_list<FieldValue> fields)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (const auto& field : fields)
    {
        // Puts the offset into any failure message, because the listed fields have no names here.
        SCOPED_TRACE("offset " + std::to_string(field.offset));
        std::visit([&](auto expected) {
            // The lambda's parameter has the type of the held alternative, so stored takes that
            // type and memcpy copies exactly its size. Copying the bytes avoids reading a
            // misaligned or differently typed object through a cast pointer.
            decltype(expected) stored {};
            std::memcpy(&stored, bytes + field.offset, sizeof stored);
            EXPECT_EQ(stored, expected);
        }, field.value);
    }
}

// Checks the half-open range [from, to); an empty range returns true.
template <typename Record>
bool bytesAreZero(const Record& record, std::size_t from, std::size_t to)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (std::size_t i = from; i < to; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}
} // namespace

TEST(InstrumentRecords, NewInstrumentSettingsImage)
{
    const auto settings = InstrumentSettings::makeNew();
    // Offsets step by 4 bytes, with 88 to 91 left out of the list and checked as zero after it.
    expectImage(settings, {
        { 0, 44100 }, { 4, 44100 }, { 8, 1 }, { 12, 1 }, { 16, 1 }, { 20, 1 }, { 24, 32 }, { 28, 32 },
        { 32, 2 }, { 36, 0 }, { 40, 0 }, { 44, 0.0f }, { 48, 0.0f }, { 52, 0.0f },
        { 56, 0 }, { 60, 1 }, { 64, 1 }, { 68, 3.0f }, { 72, 0.0f }, { 76, 0.0f }, { 80, -48 }, { 84, 0 },
        { 92, 0 }, { 96, 0.0f }, { 100, 0 }, { 104, 1 },
        { 108, 0 }, { 112, 1.0f }, { 116, 0.7f }, { 120, 0.5f }, { 124, 0 }, { 128, 0 },
        { 132, 0 }, { 136, 0 }, { 140, 0.25f }, { 144, 0 }, { 148, 0.01f }, { 152, 0.5f },
        { 156, 0 }, { 160, 0.5f }, { 164, 0.5f }, { 168, 0.5f },
        { 172, 0 }, { 176, 0.6f }, { 180, 1.0f }, { 184, 0.7f }, { 188, 0.5f },
    });
    EXPECT_TRUE(bytesAreZero(settings, 88, 92));
    // In a new record every byte from 192 up to 592 must be zero.
    EXPECT_TRUE(bytesAreZero(settings, 192, 592));
}

TEST(InstrumentRecords, ResetValuesKeepThePairsAndSwitches)
{
    auto settings = InstrumentSettings::makeNew();
    // Each field set here falls into one of two groups. Some must survive the reset: preload, poly
    // mode, filter type, colour, the reverb switch, delay sync and a reserved byte. Others must
    // return to a fixed value: gain goes to 0 dB and the LFO target goes to 1.
    settings.preloadSetting = 1000;
    settings.polyMode = 2;
    settings.filterType = 1;
    settings.colour = 0xff102030u;
    settings.reverbEnable = 1;
    settings.delaySyncLeft = 5;
    settings.gainDb = -6.0f;
    settings.lfoTarget = 3;
    settings.reserved192[7] = 0x5a;

    settings.setResetValues();

    EXPECT_EQ(settings.preloadSetting, 1000);
    EXPECT_EQ(settings.polyMode, 2);
    EXPECT_EQ(settings.filterType, 1);
    EXPECT_EQ(settings.colour, 0xff102030u);
    EXPECT_EQ(settings.reverbEnable, 1);
    EXPECT_EQ(settings.delaySyncLeft, 5);
    EXPECT_EQ(settings.reserved192[7], 0x5a);
    EXPECT_EQ(settings.gainDb, 0.0f);
    EXPECT_EQ(settings.lfoTarget, 1);
}

TEST(InstrumentRecords, NewGroupAndZoneImages)
{
    const auto group = GroupRecord::makeNew();
    expectImage(group, {
        { 0, 0 }, { 12, 1 }, { 28, 0 }, { 32, 1.0f }, { 36, 1.0f }, { 40, 1.0f }, { 44, 1.0f },
        { 48, 0 }, { 52, 127 }, { 56, 127 }, { 60, 0 }, { 64, 0 }, { 68, 0.0f }, { 72, 0.0f },
        { 76, 0 }, { 80, 0 }, { 84, 0.0f }, { 88, 0 }, { 92, 0.0f },
    });
    EXPECT_TRUE(bytesAreZero(group, 96, 580));

    const auto zone = ZoneRecord::makeNew();
    // A new zone image is zero everywhere except one float of 100.0 at offset 76, as the two zero
    // ranges around it show.
    expectImage(zone, { { 20, 0 }, { 24, uint64_t { 0 } }, { 56, 0.0f }, { 76, 100.0f }, { 92, 0 } });
    EXPECT_TRUE(bytesAreZero(zone, 0, 76));
    EXPECT_TRUE(bytesAreZero(zone, 80, 608));
}

TEST(InstrumentRecords, ImagesCarryEveryByteThrough)
{
    // A record image written by one owner and read by another is the same bit for
    // bit, reserved bytes included: the records hold no padding and no pointers.
    InstrumentSettings written;
    // Byte i gets (i * 37 + 11) mod 256, so neighbouring bytes differ: byte 0 is 11, byte 1 is 48,
    // and byte 7 is 270 mod 256, which is 14. A dropped, repeated or reordered byte would then
    // show up in memcmp.
    auto* bytes = reinterpret_cast<unsigned char*>(&written);
    for (std::size_t i = 0; i < sizeof written; ++i)
        bytes[i] = static_cast<unsigned char>(i * 37 + 11);

    unsigned char image[InstrumentSettings::byteSize];
    std::memcpy(image, &written, sizeof image);
    InstrumentSettings read;
    std::memcpy(&read, image, sizeof read);
    EXPECT_EQ(std::memcmp(&read, &written, sizeof read), 0);

    storeField(read.gainDb, -3.5f);
    EXPECT_EQ(loadField(read.gainDb), -3.5f);
    // This comparison of everything from byte 52 on passes only if the gainDb write lands before
    // offset 52 and changes nothing after it.
    EXPECT_EQ(std::memcmp(reinterpret_cast<unsigned char*>(&read) + 52, image + 52, sizeof read - 52), 0);
}

TEST(InstrumentRecords, StoredValuesTakeEffectWithinAffordableLimits)
{
    struct Case { int32_t voices, preload; int32_t expectedVoices, expectedPreload; };
    // The expected values keep voices times preload frames at or below 2^23. Both 256 × 32768 and
    // 128 × 65536 equal that limit. Eight voices stop at 2^18 frames each, and counts of zero or
    // below become 1.
    const Case cases[] = {
        { 32, 44100, 32, 44100 },
        { 0, 0, 1, 1 },
        { -5, -100, 1, 1 },
        { 100000, 44100, 256, 32768 },       // the pool is capped, then the ring fits it
        { 8, 1 << 30, 8, 1 << 18 },
        { 128, 65536, 128, 65536 },
    };
    for (const auto& c : cases)
    {
        auto settings = InstrumentSettings::makeNew();
        settings.voiceCountSetting = c.voices;
        settings.preloadSetting = c.preload;
        // Both switches are stored as off, so the working flags checked below must also come out
        // 0.
        settings.streamingSetting = 0;
        settings.sixteenBitSetting = 0;
        settings.applyStoredValues();
        EXPECT_EQ(settings.voiceCount, c.expectedVoices) << c.voices << " voices";
        EXPECT_EQ(settings.preloadFrames, c.expectedPreload) << c.preload << " frames";
        EXPECT_EQ(settings.streaming, 0);
        EXPECT_EQ(settings.sixteenBitSamples, 0);
        // applyStoredValues writes only the working fields and leaves the stored setting as it
        // was.
        EXPECT_EQ(settings.voiceCountSetting, c.voices) << "the stored value is kept";
    }
}
