// The manager's stored configuration and plug-in state files across runs.
#include "persistence/slot_config.h"
#include "support/host_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace tn {
namespace {

using testing::HostFixture;

std::shared_ptr<TembraManager> make(HostFixture& f) {
    f.create();
    return f.manager;
}
std::string stateFolderOf(HostFixture& f) { return f.folder.path + "/Tembra Nimo"; }

Bytes jsonBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<SlotConfig> storedSlots(Preferences& prefs) {
    auto data = prefs.data("slots");
    if (!data) return {};
    return decodeSlotConfigs(std::string(data->begin(), data->end())).value_or(std::vector<SlotConfig>{});
}

TEST(ManagerSettings, NoStoredSettings) {
    HostFixture f;
    auto m = make(f);
    ASSERT_EQ(m->slots->size(), 1u);
    auto& slot = *m->slots->front();
    EXPECT_EQ(slot.id, 0);
    EXPECT_EQ(slot.pluginID.get(), "");
    EXPECT_EQ(slot.channel.get(), 0);
    EXPECT_EQ(slot.gainDb.get(), 0.0f);
    EXPECT_FALSE(slot.muted.get());
    EXPECT_FALSE(slot.sourceUID->has_value());
    EXPECT_EQ(slot.status.get(), SlotStatus::empty());
    EXPECT_EQ(m->bufferSize.get(), 256);
    EXPECT_FLOAT_EQ(m->masterVolume.get(), 0.8f);
    EXPECT_FALSE(m->isRunning.get());
    EXPECT_EQ(m->statusMessage.get(), "");
    EXPECT_FALSE(f.defaults.has("volume"));
}

TEST(ManagerSettings, StoredBufferAndVolume) {
    struct Case {
        int64_t stored;
        int expected;
    };
    for (auto c : {Case{48, 256}, Case{1024, 1024}, Case{100, 256}, Case{16, 16}, Case{0, 256}}) {
        HostFixture f;
        f.defaults.set("buffer", c.stored);
        f.defaults.set("volume", 0.5f);
        auto m = make(f);
        EXPECT_EQ(m->bufferSize.get(), c.expected) << c.stored;
        EXPECT_FLOAT_EQ(m->masterVolume.get(), 0.5f);
        // An ignored stored value is left as it was, not rewritten.
        EXPECT_EQ(f.defaults.integer("buffer"), c.stored);
    }
}

TEST(ManagerSettings, SlotsKeyAndLegacyFallback) {
    const std::string good = R"({"pluginID":"A","channel":3,"gainDb":-6,"muted":true,"sourceUID":77})";
    struct Case {
        std::optional<std::string> slots;
        std::optional<std::string> plugin;
        std::string expectedPlugin;
        int64_t expectedChannel;
    };
    const Case cases[] = {
        {"[" + good + "]", "LEGACY", "A", 3},
        {"[" + good + R"(,{"pluginID":"B","channel":9,"gainDb":0,"muted":false}])", std::nullopt, "A", 3},
        {"[]", "LEGACY", "", 0},                                                             // [] ignores the legacy key
        {R"([{"pluginID":"A","channel":3,"gainDb":0}])", "LEGACY", "LEGACY", 12},            // lacks muted
        {R"([{"pluginID":"A","channel":"3","gainDb":0,"muted":false}])", "LEGACY", "LEGACY", 12},
        {"garbage", "LEGACY", "LEGACY", 12},
        {std::nullopt, "LEGACY", "LEGACY", 12},
        {std::nullopt, "", "", 0},                                                           // empty legacy plug-in
        {std::nullopt, std::nullopt, "", 0},
    };
    for (const auto& c : cases) {
        HostFixture f;
        if (c.slots) f.defaults.set("slots", jsonBytes(*c.slots));
        if (c.plugin) {
            f.defaults.set("plugin", *c.plugin);
            f.defaults.set("midiChannel", int64_t{12});
        }
        auto m = make(f);
        ASSERT_EQ(m->slots->size(), 1u);
        const auto& slot = *m->slots->front();
        EXPECT_EQ(slot.pluginID.get(), c.expectedPlugin) << c.slots.value_or("-");
        EXPECT_EQ(slot.channel.get(), c.expectedChannel) << c.slots.value_or("-");
    }
}

TEST(ManagerSettings, FirstRecordFillsTheSlotAndSavesBackAsOneElement) {
    HostFixture f;
    f.defaults.set("slots", jsonBytes(R"([{"pluginID":"A","channel":3,"gainDb":-6,"muted":true,"sourceUID":null,)"
                                     R"("extDeviceUID":"ext","extFirst":2,"extStereo":false,"midiOutUID":5},)"
                                     R"({"pluginID":"B","channel":9,"gainDb":0,"muted":false}])"));
    auto m = make(f);
    auto& slot = *m->slots->front();
    EXPECT_EQ(slot.pluginID.get(), "A");
    EXPECT_TRUE(slot.muted.get());
    EXPECT_FALSE(slot.sourceUID->has_value());
    EXPECT_EQ(slot.extDeviceUID.get(), "ext");
    EXPECT_EQ(slot.extChannels.get(), (ExtChannels{2, false}));
    EXPECT_EQ(slot.midiOutUID.get(), 5);
    EXPECT_EQ(slot.status.get(), SlotStatus::idle());

    slot.channel = 4;
    auto saved = storedSlots(f.defaults);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].channel, 4);
    EXPECT_EQ(saved[0].extDeviceUID, "ext"); // carried values written back unchanged
    EXPECT_EQ(saved[0].extFirst, 2);
    EXPECT_EQ(saved[0].extStereo, false);
    EXPECT_EQ(saved[0].midiOutUID, 5);
    EXPECT_FALSE(saved[0].sourceUID);
}

TEST(ManagerSettings, ChangeReactionsStoreOnlyRealChanges) {
    HostFixture f;
    auto m = make(f);
    auto& slot = *m->slots->front();
    EXPECT_FALSE(f.defaults.has("slots")); // construction stores nothing

    slot.channel = 0; // unchanged
    slot.sourceUID = std::nullopt;
    EXPECT_FALSE(f.defaults.has("slots"));

    slot.gainDb = 0.0f; // equal value still counts
    ASSERT_TRUE(f.defaults.has("slots"));
    f.defaults.remove("slots");
    slot.muted = false;
    EXPECT_TRUE(f.defaults.has("slots"));

    slot.pluginID = "X";
    auto saved = storedSlots(f.defaults);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].pluginID, "X");
    EXPECT_EQ(saved[0].extFirst, 0);
    EXPECT_EQ(saved[0].extStereo, true);
    auto raw = f.defaults.data("slots");
    EXPECT_EQ(std::string(raw->begin(), raw->end()).find("sourceUID"), std::string::npos);
    EXPECT_EQ(slot.status.get(), SlotStatus::idle());

    slot.sourceUID = 42;
    EXPECT_EQ(storedSlots(f.defaults)[0].sourceUID, 42);
    slot.pluginID = "";
    EXPECT_EQ(slot.status.get(), SlotStatus::empty());
}

PlistDict sampleState() { return PlistDict{{"preset", "Warm Pad"}, {"cutoff", 0.5}, {"nested", PlistArray{1, 2}}}; }

void writeFile(const std::string& path, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

TEST(StateFiles, QuitWithoutStartWritesTheSameStateBackAsBinary) {
    HostFixture f;
    f.defaults.set("slots", jsonBytes(R"([{"pluginID":"A","channel":0,"gainDb":0,"muted":false}])"));
    std::string file = stateFolderOf(f) + "/slot-1.plist";
    writeFile(file, *encodeXmlPlist(PlistValue(sampleState())));
    auto m = make(f);
    ASSERT_TRUE(m->slots->front()->savedState);
    EXPECT_EQ(*m->slots->front()->savedState, sampleState());

    m->terminate();
    EXPECT_EQ(f.exitStatus, 0);
    auto bytes = f.files.read(file);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 8), "bplist00");
    EXPECT_EQ(decodePlist(*bytes), PlistValue(sampleState()));
    EXPECT_EQ(storedSlots(f.defaults).at(0).pluginID, "A");
}

TEST(StateFiles, BadStateFilesAreIgnoredAndReplaced) {
    const Bytes rootArray = *encodeBinaryPlist(PlistValue(PlistArray{1, 2}));
    const std::string text = "just some text";
    for (const Bytes& bad : {rootArray, Bytes(text.begin(), text.end()), Bytes{}}) {
        HostFixture f;
        f.defaults.set("slots", jsonBytes(R"([{"pluginID":"A","channel":0,"gainDb":0,"muted":false}])"));
        std::string file = stateFolderOf(f) + "/slot-1.plist";
        writeFile(file, bad);
        auto m = make(f);
        EXPECT_FALSE(m->slots->front()->savedState);
        m->saveStatesToDisk(); // no sound: the bad file goes
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST(StateFiles, EmptySlotReadsNoStateAndChoosingAnotherPluginDeletesTheFileAtOnce) {
    HostFixture f;
    std::string file = stateFolderOf(f) + "/slot-1.plist";
    writeFile(file, *encodeBinaryPlist(PlistValue(sampleState())));
    {
        auto m = make(f); // no plug-in chosen: the file is not read
        EXPECT_FALSE(m->slots->front()->savedState);
    }
    f.defaults.set("slots", jsonBytes(R"([{"pluginID":"A","channel":0,"gainDb":0,"muted":false}])"));
    auto m = make(f);
    auto& slot = *m->slots->front();
    ASSERT_TRUE(slot.savedState);
    slot.pluginID = "A"; // the same choice changes nothing
    EXPECT_TRUE(slot.savedState);
    EXPECT_TRUE(std::filesystem::exists(file));
    slot.pluginID = ""; // clearing the instrument
    EXPECT_FALSE(slot.savedState);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(StateFiles, EmptyDictionaryIsWrittenAndMissingStateDeletes) {
    HostFixture f;
    f.defaults.set("slots", jsonBytes(R"([{"pluginID":"A","channel":0,"gainDb":0,"muted":false}])"));
    auto m = make(f);
    auto& slot = *m->slots->front();
    std::string file = stateFolderOf(f) + "/slot-1.plist"; // no folder yet: created by the save
    slot.savedState = PlistDict{};
    m->saveStatesToDisk();
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(decodePlist(*f.files.read(file)), PlistValue(PlistDict{}));
    slot.savedState.reset();
    m->saveStatesToDisk();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(StateFiles, UnwritableStateFolderIsSilentAndKeepsTheSoundInMemory) {
    HostFixture f;
    f.defaults.set("slots", jsonBytes(R"([{"pluginID":"A","channel":0,"gainDb":0,"muted":false}])"));
    // A file where the folder should be: nothing can be written below it.
    writeFile(f.folder.path + "/blocker", Bytes{1});
    std::string folder = f.folder.path + "/blocker/Tembra Nimo";
    HostServices s{f.clock, f.clock, f.defaults, f.files, f.log, f.components, *f.hardware, f.midi, folder,
                   [&f](int status) { f.exitStatus = status; }, {}, nullptr};
    auto m = TembraManager::create(s);
    auto& slot = *m->slots->front();
    slot.savedState = sampleState();
    m->terminate();
    EXPECT_EQ(f.exitStatus, 0);
    EXPECT_EQ(slot.savedState, sampleState());
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(Manager, SandboxAnswerIsKeptForTheProcess) {
    bool first = TembraManager::isSandboxed();
    if (first) unsetenv("APP_SANDBOX_CONTAINER_ID");
    else setenv("APP_SANDBOX_CONTAINER_ID", "x", 1);
    EXPECT_EQ(TembraManager::isSandboxed(), first);
    unsetenv("APP_SANDBOX_CONTAINER_ID");
}

} // namespace
} // namespace tn
