// The import cache shared by every instance on the machine: a rebuilt source's old
// import goes, the whole cache stays bounded, and nothing anybody holds (an instance
// playing from it, a build making it) is ever removed or seen half made.

#include "LibraryFixture.h"
#include "../engine/SoundFontFixture.h"

#include "import/ImportCache.h"

#include <gtest/gtest.h>

#include <thread>

using namespace librarytest;
using kx17::ImportCache;
using kx17::InstrumentAddress;

namespace
{
class ImportCacheTest : public ::testing::Test
{
protected:
    ImportCacheTest()
    {
        writeSfz("<region> sample=samples/tone.wav\n");
        const auto font = sf2test::soundFontBytes(sf2test::standardFixture());
        folder.file("bank.sf2").replaceWithData(font.data(), font.size());
    }

    // ASSERT_TRUE inside a void helper returns only from this helper, so a failed write marks the
    // test failed while the caller carries on.
    void writeSfz(const juce::String& text) const { ASSERT_TRUE(folder.file("a.sfz").replaceWithText(text)); }

    InstrumentAddress sfz() const { return InstrumentAddress::parse(folder.file("a.sfz").getFullPathName()); }
    InstrumentAddress preset(int bank) const { return InstrumentAddress::preset(folder.file("bank.sf2"), bank, 0); }

    // Each call builds a fresh ImportCache on the shared cache folder with the given limits, so
    // separate calls behave like separate instances on one machine. The returned Import keeps its
    // lease held until the caller releases it. Failures use EXPECT, so the test goes on.
    ImportCache::Import import(const InstrumentAddress& address, const ImportCache::Limits& limits = {}) const
    {
        ImportCache::Import made;
        const auto result = ImportCache(cacheFolder(), limits).instrumentFor(address, made);
        EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
        EXPECT_TRUE(made.instrument.existsAsFile());
        return made;
    }

    // The imports in the cache, by the folder each instrument file is in.
    juce::StringArray imports() const
    {
        juce::StringArray names;
        // Only direct child folders that contain the instrument file count. Lock files and folders
        // without an instrument are not listed.
        for (const auto& child : cacheFolder().findChildFiles(juce::File::findDirectories, false, "*"))
            if (child.getChildFile(ImportCache::instrumentFileName).existsAsFile())
                names.add(child.getFileName());
        // A case-sensitive sort gives a stable order, so the result can be compared with an
        // expected StringArray.
        names.sort(false);
        return names;
    }

    // Ages an import by backdating the ".lock" file beside its folder, named as the folder plus
    // ".lock". The age and size tests show prune treats that time as the import's last use.
    static void lastUsed(const ImportCache::Import& made, juce::RelativeTime ago)
    {
        const auto folder = made.instrument.getParentDirectory();
        ASSERT_TRUE(folder.getSiblingFile(folder.getFileName() + ".lock").setLastModificationTime(juce::Time::getCurrentTime() - ago));
    }

    // Sums every file under the import's folder, recursively, so a size limit can be set relative
    // to real import sizes.
    static juce::int64 bytesOf(const ImportCache::Import& made)
    {
        juce::int64 total = 0;
        for (const auto& entry : juce::RangedDirectoryIterator(made.instrument.getParentDirectory(), true, "*", juce::File::findFiles))
            total += entry.getFileSize();
        return total;
    }

    juce::File cacheFolder() const { return folder.file("cache"); }

    LibraryFolder folder;
};
} // namespace

TEST_F(ImportCacheTest, ARebuiltSourcesOldImportGoesOnceNobodyPlaysIt)
{
    auto first = import(sfz());
    // An unchanged source resolves to the same instrument path, so no second import is made.
    EXPECT_EQ(import(sfz()).instrument.getFullPathName(), first.instrument.getFullPathName()) << "an unchanged source is imported once";

    // Another instance still plays the old import: it stays, whole.
    writeSfz("<region> sample=samples/tone.wav\n<region> sw_last=30 sample=samples/tone.wav\n");
    // The added region changes the source, so the import lands in a new folder.
    auto second = import(sfz());
    EXPECT_NE(second.instrument.getFullPathName(), first.instrument.getFullPathName());
    // The first lease is still held here, so prune keeps both imports.
    ImportCache(cacheFolder()).prune();
    EXPECT_EQ(imports().size(), 2);
    EXPECT_TRUE(first.instrument.existsAsFile());

    first.lease.release();
    ImportCache(cacheFolder()).prune();
    EXPECT_EQ(imports(), juce::StringArray(second.instrument.getParentDirectory().getFileName()));

    // The current import stays though nobody holds it; so do other sources' imports.
    second.lease.release();
    import(preset(0)).lease.release();
    // Two imports stay: the current SFZ import, kept although unheld, and the import of preset 0.
    ImportCache(cacheFolder()).prune();
    EXPECT_EQ(imports().size(), 2);
    EXPECT_TRUE(second.instrument.existsAsFile());
}

TEST_F(ImportCacheTest, TheCacheIsBoundedByAgeThenSizeLeastRecentlyUsedFirst)
{
    auto oldest = import(preset(0)), older = import(preset(128)), newer = import(sfz());
    // With every lease released, only age and size decide what prune removes.
    for (auto* made : { &oldest, &older, &newer })
        made->lease.release();
    // Forty days is past the default age limit, while one and two hours are within it.
    lastUsed(oldest, juce::RelativeTime::days(40));
    lastUsed(older, juce::RelativeTime::hours(2));
    lastUsed(newer, juce::RelativeTime::hours(1));

    ImportCache(cacheFolder()).prune();
    EXPECT_FALSE(oldest.instrument.exists()) << "unused for longer than the limit";
    EXPECT_EQ(imports().size(), 2);

    // Over the size limit by a byte: the less recently used goes.
    ImportCache::Limits limits;
    // Worked example: if older is 100 bytes and newer 120, the limit is 219. Removing the less
    // recently used import (older, two hours) leaves 120 bytes, which is within the limit.
    limits.maximumBytes = bytesOf(older) + bytesOf(newer) - 1;
    ImportCache(cacheFolder(), limits).prune();
    EXPECT_FALSE(older.instrument.exists());
    EXPECT_TRUE(newer.instrument.existsAsFile());

    // However old and large, what somebody holds stays.
    auto held = import(sfz());
    lastUsed(held, juce::RelativeTime::days(400));
    // A limit of zero bytes puts every unheld import over the size limit.
    limits.maximumBytes = 0;
    ImportCache(cacheFolder(), limits).prune();
    EXPECT_TRUE(held.instrument.existsAsFile());
    held.lease.release();
    // Once released, even a source's current import goes under these limits, unlike under the
    // defaults.
    ImportCache(cacheFolder(), limits).prune();
    EXPECT_TRUE(imports().isEmpty());
}

TEST_F(ImportCacheTest, LeftoversOfEndedProcessesAreClearedAndABuildInProgressIsLeftAlone)
{
    ASSERT_TRUE(cacheFolder().createDirectory());
    struct Case
    {
        const char* name;
        bool folder;
        int daysOld;
        bool stays;
    };
    // Each case gives a name, whether it is a folder, how many days to backdate it, and whether it
    // should survive a single prune.
    const Case cases[] {
        { "building 00000000000000aa", true, 2, false },    // a build whose process ended
        { "building 00000000000000bb", true, 0, true },     // a build in progress
        { "removing 00000000000000cc", true, 0, false },    // a removal that did not finish
        { "a 00000000000000dd-00000000000000ee.lock", false, 0, false },   // nobody holds it, no import has it
        { "a 1234.ose", false, 40, false },                  // an older layout's import, unused for too long
        { "a 1234 Samples", true, 2, true },                // and one still in its time
    };
    for (const auto& c : cases)
    {
        const auto file = cacheFolder().getChildFile(c.name);
        // Folders get an instrument.ose inside so they look like import folders. Plain entries are
        // created as empty files.
        ASSERT_TRUE(c.folder ? file.getChildFile("instrument.ose").create().wasOk() : file.create().wasOk());
        // The backdated time is the entry's own, which is what prune judges these leftovers by.
        ASSERT_TRUE(file.setLastModificationTime(juce::Time::getCurrentTime() - juce::RelativeTime::days(c.daysOld)));
    }
    ImportCache(cacheFolder()).prune();
    for (const auto& c : cases)
        EXPECT_EQ(cacheFolder().getChildFile(c.name).exists(), c.stays) << c.name;
}

TEST_F(ImportCacheTest, AnAbandonedImportLeavesNothingBehind)
{
    ImportCache::Import made;
    int steps = 0;
    // The progress callback returns false on its second call (steps reaches 2, and 2 < 2 fails),
    // which abandons the import part-way.
    const auto result = ImportCache(cacheFolder()).instrumentFor(preset(128), made, [&steps](float) { return ++steps < 2; });
    EXPECT_TRUE(result.getErrorMessage().contains("abandoned")) << result.getErrorMessage();
    EXPECT_FALSE(made.lease.isHeld());
    // No build folder, lock or import is left in the cache after the abandoned import.
    EXPECT_TRUE(cacheFolder().findChildFiles(juce::File::findFilesAndDirectories, false, "*").isEmpty());
}

TEST_F(ImportCacheTest, InstancesImportingOneSourceAtOnceShareOneImport)
{
    constexpr int instances = 4;
    ImportCache::Import made[instances];
    juce::Result results[instances] { juce::Result::ok(), juce::Result::ok(), juce::Result::ok(), juce::Result::ok() };
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < instances; ++i)
            threads.emplace_back([&, i] { results[i] = ImportCache(cacheFolder()).instrumentFor(preset(128), made[i]); });
    }
    for (int i = 0; i < instances; ++i)
    {
        EXPECT_TRUE(results[i].wasOk()) << results[i].getErrorMessage();
        EXPECT_EQ(made[i].instrument.getFullPathName(), made[0].instrument.getFullPathName());
        EXPECT_TRUE(made[i].lease.isHeld());
    }
    EXPECT_EQ(imports().size(), 1);
    // Every thread ended holding a lease on one instrument file, and no "building" folder is left
    // behind.
    EXPECT_TRUE(cacheFolder().findChildFiles(juce::File::findDirectories, false, "building *").isEmpty());
}
