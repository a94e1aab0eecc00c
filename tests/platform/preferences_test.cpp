#include "platform/preferences.h"
#include "platform/property_list.h"
#include "platform/sim/sim_files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

TEST(PropertyList, GarbageIsRejected) {
    for (std::string text : {"", "hello world, not a plist", "bplist00garbage-garbage", "<plist><dict><key>"}) {
        EXPECT_FALSE(decodePlist(Bytes(text.begin(), text.end()))) << text;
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
