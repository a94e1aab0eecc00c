// Start-up with a damaged settings file or state file: the manager comes up with the defaults
// (settings) or the instrument's own sound (state), whatever the bytes are. Among them the texts
// holding a NUL, on which libplist's getters used to end the process.
#include "persistence/slot_config.h"
#include "support/host_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>

namespace tn::reliability {
namespace {

struct Damage {
    const char* name;
    std::string bytes;
};

std::string xmlPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + body +
           "</dict>\n</plist>\n";
}

// A binary property list: one dictionary (object 0) of one key (object 1) and one value
// (object 2), given as encoded objects.
std::string binaryPlist(const std::string& key, const std::string& value) {
    std::string body = "bplist00";
    const size_t dict = body.size();
    body += std::string("\xD1\x01\x02", 3);
    const size_t k = body.size();
    body += key;
    const size_t v = body.size();
    body += value;
    const size_t table = body.size();
    body += static_cast<char>(dict);
    body += static_cast<char>(k);
    body += static_cast<char>(v);
    std::string trailer(32, '\0');
    trailer[6] = 1;  // offset size
    trailer[7] = 1;  // reference size
    trailer[15] = 3; // objects
    trailer[31] = static_cast<char>(table);
    return body + trailer;
}

const std::string kNulInUtf16Key = std::string("\x63\x00\x61\x00\x00\x00\x62", 7); // "a\0b"
const std::string kAscii = "\x51x";

const Damage kDamages[] = {
    {"empty file", ""},
    {"text, not a property list", "slots = everything"},
    {"cut short XML", xmlPlist("\t<key>slots</key>\n\t<data>W3si").substr(0, 90)},
    {"NUL inside an XML string",
     xmlPlist(std::string("\t<key>outputUID</key>\n\t<string>jack:\0system</string>\n", 53))},
    {"NUL inside an XML key", xmlPlist(std::string("\t<key>slo\0ts</key>\n\t<string>x</string>\n", 39))},
    {"NUL inside a binary UTF-16 key", binaryPlist(kNulInUtf16Key, kAscii)},
    {"binary list cut short", binaryPlist(kAscii, kAscii).substr(0, 20)},
    {"root is an array", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array><true/></array></plist>"},
};

void write(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class CorruptFiles : public ::testing::TestWithParam<Damage> {};

TEST_P(CorruptFiles, ADamagedSettingsFileGivesTheDefaults) {
    tn::testing::HostFixture f;
    const std::string path = f.folder.path + "/damaged.plist";
    write(path, GetParam().bytes);
    PlistPreferences damaged(path, f.files);
    HostServices services{*f.queue,    f.clock, damaged,
                          f.files,     f.log,   f.components,
                          *f.hardware, f.midi,  f.folder.path + "/Tembra Nimo",
                          [](int) {},  {},      nullptr};
    auto manager = TembraManager::create(std::move(services));
    ASSERT_EQ(manager->slots.get().size(), 1u);
    EXPECT_TRUE(manager->slots.get().front()->pluginID->empty());
    EXPECT_EQ(manager->bufferSize.get(), 256);
}

TEST_P(CorruptFiles, ADamagedStateFileLeavesTheInstrumentItsOwnSound) {
    tn::testing::HostFixture f;
    SlotConfig slot;
    slot.pluginID = "61756D75-00000001-00000002";
    const std::string json = encodeSlotConfigs({slot});
    f.defaults.set("slots", PlistValue(Bytes(json.begin(), json.end())));
    write(f.folder.path + "/Tembra Nimo/slot-1.plist", GetParam().bytes);
    f.create();
    EXPECT_EQ(f.slot().pluginID.get(), slot.pluginID);
    EXPECT_FALSE(f.slot().savedState);
}

INSTANTIATE_TEST_SUITE_P(Reliability, CorruptFiles, ::testing::ValuesIn(kDamages), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    return name;
});

} // namespace
} // namespace tn::reliability
