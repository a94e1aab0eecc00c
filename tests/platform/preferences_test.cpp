#include "platform/preferences.h"
#include "platform/property_list.h"
#include "platform/sim/manual_clock.h"
#include "platform/sim/sim_files.h"
#include "support/hostile_plists.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace tn {
namespace {

using testing::TempFolder;

TEST(PropertyList, BinaryAndXmlRoundTripEveryType) {
    PlistDict d{{"b", true},
                {"i", int64_t{-42}},
                {"big", int64_t{1} << 40},
                {"r", 0.25},
                {"s", "zażółć"},
                {"data", Bytes{0, 1, 2, 255}},
                {"a", PlistArray{1, "x", PlistDict{{"k", false}}}},
                {"empty", PlistDict{}}};
    for (auto encode : {encodeBinaryPlist, encodeXmlPlist}) {
        auto bytes = encode(PlistValue(d));
        ASSERT_TRUE(bytes);
        auto back = decodePlist(*bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, PlistValue(d));
    }
    auto bin = encodeBinaryPlist(PlistValue(d));
    EXPECT_EQ(std::string(bin->begin(), bin->begin() + 8), "bplist00");
}

// A binary list whose only object is a date of the given seconds.
Bytes binaryDate(double seconds) {
    Bytes b{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x33};
    uint64_t bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    for (int i = 7; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    b.push_back(8); // the offset table: the object at 8
    Bytes trailer(32, 0);
    trailer[6] = 1;   // offset size
    trailer[7] = 1;   // reference size
    trailer[15] = 1;  // one object
    trailer[31] = 17; // the offset table's place
    b.insert(b.end(), trailer.begin(), trailer.end());
    return b;
}

// libplist hands a date over in two truncated 32-bit parts; a date read from a file keeps its
// sign, one outside their range (NaN and infinities too) comes back within it, and writing what
// was read and reading it again moves it by at most a microsecond.
TEST(PropertyList, DatesKeepTheirSignAndStayWithinWhatCanBeWritten) {
    constexpr double kLowest = std::numeric_limits<int32_t>::min();
    const struct {
        double inFile;
        double read;
    } cases[] = {{12.25, 12.25},
                 {-5.5, -5.5},
                 {-12.999999, -12.999999},
                 {0.0000004, 0},
                 {2147483647.5, 2147483647},
                 {1e30, kLowest},
                 {-1e30, kLowest},
                 {3e9, kLowest},
                 {std::nan(""), kLowest},
                 {HUGE_VAL, kLowest}};
    for (const auto& c : cases) {
        auto value = decodePlist(binaryDate(c.inFile));
        ASSERT_TRUE(value && value->is<PlistDate>()) << c.inFile;
        const double read = value->as<PlistDate>()->seconds;
        EXPECT_NEAR(read, c.read, 1e-6) << c.inFile;
        auto back = decodePlist(*encodeBinaryPlist(*value));
        ASSERT_TRUE(back && back->is<PlistDate>()) << c.inFile;
        EXPECT_NEAR(back->as<PlistDate>()->seconds, read, 1e-6) << c.inFile;
    }
    for (double made : {std::nan(""), 1e12, -1e12}) { // dates made in code are written within range too
        auto back = decodePlist(*encodeBinaryPlist(PlistValue(PlistDate{made})));
        ASSERT_TRUE(back && back->is<PlistDate>());
        EXPECT_GE(back->as<PlistDate>()->seconds, kLowest);
        EXPECT_LE(back->as<PlistDate>()->seconds, std::numeric_limits<int32_t>::max());
    }
}

TEST(PropertyList, GarbageIsRejected) {
    for (std::string text :
         {"", "hello world, not a plist", "bplist00garbage-garbage", "<plist><dict><key>"}) {
        EXPECT_FALSE(decodePlist(Bytes(text.begin(), text.end()))) << text;
    }
}

// Real lists nest a few levels; 64 is the most a reader accepts, in either format, before any
// recursive parser sees the data.
TEST(PropertyList, NestingIsLimitedTo64Levels) {
    auto decodes = [](const std::string& text) {
        return decodePlist(Bytes(text.begin(), text.end())).has_value();
    };
    EXPECT_TRUE(decodes(testing::nestedXmlArrays(64)));
    EXPECT_FALSE(decodes(testing::nestedXmlArrays(65)));
    EXPECT_TRUE(decodes(testing::nestedBinaryArrays(64)));
    EXPECT_FALSE(decodes(testing::nestedBinaryArrays(65)));
    // Comments, CDATA and self-closing tags do not count as levels.
    std::string xml = testing::nestedXmlArrays(64);
    xml.insert(xml.find("<array>"), "<!-- <array><array> --><array/>");
    EXPECT_TRUE(decodes(xml));
    // Within the depth, but expanding to 2^16 nodes is fine; to 2^40 is not.
    EXPECT_TRUE(decodes(testing::binaryFanOut(16)));
    EXPECT_FALSE(decodes(testing::binaryFanOut(40)));
    EXPECT_FALSE(decodes(testing::binaryReferenceLoop(1)));
    EXPECT_FALSE(decodes(testing::binaryReferenceLoop(5)));
    // What we write ourselves is read back, dictionaries in arrays included.
    PlistValue deep = PlistDict{{"leaf", 1}};
    for (int i = 1; i < 64; ++i)
        deep = i % 2 ? PlistValue(PlistArray{deep, "x"}) : PlistValue(PlistDict{{"k", deep}});
    for (auto encode : {encodeBinaryPlist, encodeXmlPlist}) {
        auto bytes = encode(deep);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(decodePlist(*bytes), deep);
    }
}

TEST(Preferences, TypedReadsFollowUserDefaultsRules) {
    TempFolder dir{"tn-prefs"};
    PosixFileStore files;
    PlistPreferences p(dir.path + "/preferences.plist", files);
    p.set("int", int64_t{1024});
    p.set("real", 2.9);
    p.set("boolT", true);
    p.set("str", "512");
    p.set("word", "hello");
    p.set("yes", "YES");
    p.set("data", Bytes{1, 2});
    EXPECT_EQ(p.integer("missing"), 0);
    EXPECT_EQ(p.integer("int"), 1024);
    EXPECT_EQ(p.integer("real"), 2);
    EXPECT_EQ(p.integer("boolT"), 1);
    EXPECT_EQ(p.integer("str"), 512);
    EXPECT_EQ(p.integer("word"), 0);
    EXPECT_TRUE(p.boolean("yes"));
    EXPECT_FALSE(p.boolean("word"));
    EXPECT_FALSE(p.boolean("missing"));
    EXPECT_FLOAT_EQ(p.floatValue("real"), 2.9f);
    EXPECT_EQ(p.string("int"), "1024");
    EXPECT_FALSE(p.string("data"));
    EXPECT_FALSE(p.data("str"));
    EXPECT_EQ(p.data("data"), (Bytes{1, 2}));

    // Every assignment is on disk at once.
    PlistPreferences reread(dir.path + "/preferences.plist", files);
    EXPECT_EQ(reread.integer("int"), 1024);
    EXPECT_EQ(reread.data("data"), (Bytes{1, 2}));
    auto raw = files.read(dir.path + "/preferences.plist");
    ASSERT_TRUE(raw);
    EXPECT_NE(std::string(raw->begin(), raw->end()).find("<plist"), std::string::npos);
}

TEST(Preferences, UnreadableFileMeansEmptyStoreAndIsReplacedOnWrite) {
    TempFolder dir{"tn-prefs"};
    std::string path = dir.path + "/preferences.plist";
    std::ofstream(path) << "garbage";
    PosixFileStore files;
    PlistPreferences p(path, files);
    EXPECT_FALSE(p.has("anything"));
    p.set("buffer", int64_t{128});
    PlistPreferences again(path, files);
    EXPECT_EQ(again.integer("buffer"), 128);
}

// A slider drag changes a value every 20 ms for a second: the file is rewritten at most once per
// 100 ms, the first change at once, and holds the last value once the drag ends; flush(),
// the destructor and opening the file again write what is pending at once.
TEST(Preferences, WritesAreCoalescedWhileValuesKeepChanging) {
    TempFolder dir{"tn-prefs"};
    const std::string path = dir.path + "/preferences.plist";
    SimFileStore files;
    ManualClock clock;
    auto onDisk = [&](const char* key) {
        PosixFileStore real;
        auto bytes = real.read(path);
        auto root = bytes ? decodePlist(*bytes) : std::nullopt;
        if (!root || !root->is<PlistDict>() || !root->as<PlistDict>()->count(key))
            return int64_t{-1};
        return *root->as<PlistDict>()->at(key).as<int64_t>();
    };
    {
        PlistPreferences p(path, files, &clock, &clock);
        p.set("gain", int64_t{0});
        EXPECT_EQ(files.writes, 1) << "the first change is written at once";
        for (int64_t tick = 1; tick <= 50; ++tick) {
            clock.advance(0.02);
            p.set("gain", tick);
        }
        EXPECT_LE(files.writes, 11);
        EXPECT_GE(files.writes, 9);
        clock.advance(0.2);
        EXPECT_EQ(onDisk("gain"), 50);
        EXPECT_FALSE(p.pending());

        const int before = files.writes;
        p.set("volume", int64_t{1}); // after a quiet spell: at once
        p.set("volume", int64_t{2}); // within 100 ms of that write: pending
        EXPECT_EQ(files.writes, before + 1);
        EXPECT_TRUE(p.pending());
        EXPECT_TRUE(p.flush());
        EXPECT_EQ(files.writes, before + 2);
        EXPECT_EQ(onDisk("volume"), 2);
        clock.advance(1);
        EXPECT_EQ(files.writes, before + 2) << "nothing left to write after the flush";

        clock.advance(0.05);
        p.set("volume", int64_t{3});
        p.set("volume", int64_t{4});
        PlistPreferences reader(path, files);
        EXPECT_EQ(reader.integer("volume"), 4) << "opening the file again writes what is pending first";
        p.set("volume", int64_t{5});
        clock.advance(0.01);
        p.set("volume", int64_t{6});
    }
    EXPECT_EQ(onDisk("volume"), 6) << "the destructor writes what is pending";
}

TEST(Preferences, FailedWriteKeepsOldFile) {
    TempFolder dir{"tn-prefs"};
    std::string path = dir.path + "/preferences.plist";
    SimFileStore files;
    PlistPreferences p(path, files);
    p.set("a", int64_t{1});
    files.failWrites = true;
    p.set("a", int64_t{2});
    EXPECT_EQ(p.integer("a"), 2); // in memory
    PosixFileStore real;
    PlistPreferences disk(path, real);
    EXPECT_EQ(disk.integer("a"), 1);
}

} // namespace
} // namespace tn
