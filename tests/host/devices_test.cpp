#include "host_test.h"

namespace tn::hosttest {
namespace {

class Devices : public HostTest {
protected:
    std::vector<std::string> listedUIDs() const {
        std::vector<std::string> out;
        for (const auto& d : manager->outputDevices.get())
            out.push_back(d.uid);
        return out;
    }
    std::optional<std::string> storedUID() const { return defaults.string("outputUID"); }
};

TEST_F(Devices, ListsOnlyUsableOutputDevicesInHardwareOrder) {
    SimDevice inputOnly = device("mic", "Microphone");
    inputOnly.outputChannels = {};
    SimDevice noChannels = device("zero", "Zero");
    noChannels.outputChannels = {0, 0};
    SimDevice split = device("split", "Split");
    split.outputChannels = {0, 1}; // channels add up over buffers
    hardware.addDevice(device("jack:system", "system"));
    hardware.addDevice(inputOnly);
    hardware.addDevice(noChannels);
    AudioObjectID noName = hardware.addDevice(device("noname", "No Name"));
    AudioObjectID noUID = hardware.addDevice(device("nouid", "No UID"));
    hardware.updateDevice(noName, [](SimDevice& d) { d.name.clear(); });
    hardware.updateDevice(noUID, [](SimDevice& d) { d.uid.clear(); });
    AudioObjectID nameFails = hardware.addDevice(device("namefails", "Name Fails"));
    AudioObjectID uidFails = hardware.addDevice(device("uidfails", "UID Fails"));
    AudioObjectID streamFails = hardware.addDevice(device("streamfails", "Stream Fails"));
    hardware.addDevice(device("CADefaultDeviceAggregate-1234-5", "Default Aggregate"));
    hardware.addDevice(device("MyAggregateDevice", "My Aggregate")); // made by the user: listed
    hardware.addDevice(split);
    hardware.failProperty(SimProperty::deviceName, kAudioHardwareUnspecifiedError, nameFails);
    hardware.failProperty(SimProperty::deviceUID, kAudioHardwareUnspecifiedError, uidFails);
    hardware.failProperty(SimProperty::outputStreamConfiguration, kAudioHardwareBadDeviceError, streamFails);
    create();

    EXPECT_EQ(listedUIDs(), (std::vector<std::string>{"jack:system", "MyAggregateDevice", "split"}));
    EXPECT_EQ(manager->outputDevices->front().name, "system");
}

TEST_F(Devices, SelectionOrder) {
    struct Case {
        const char* what;
        std::optional<std::string> stored; // "outputUID" before the run
        bool defaultListed;                // else the default is an input-only device
        const char* selected;              // uid of the device selected after construction
    };
    const Case cases[] = {
        {"first run: the system default", std::nullopt, true, "b"},
        {"remembered device present", std::string("c"), true, "c"},
        {"remembered device unplugged: the default", std::string("gone"), true, "b"},
        {"remembered device unplugged, default not listed: the first", std::string("gone"), false, "a"},
        {"no memory, default not listed: the first", std::nullopt, false, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimAudioHardware machine(clock);
        machine.addDevice(device("a", "A"));
        AudioObjectID b = machine.addDevice(device("b", "B"));
        machine.addDevice(device("c", "C"));
        SimDevice mic = device("mic", "Mic");
        mic.outputChannels = {};
        AudioObjectID micID = machine.addDevice(mic);
        machine.setDefaultOutputDevice(c.defaultListed ? b : micID);
        defaults.remove("outputUID");
        if (c.stored)
            defaults.set("outputUID", PlistValue(*c.stored));

        HostServices services{
            clock,      clock, defaults, files, log, components, machine, midi, folder.path + "/state",
            [](int) {}, {},    nullptr};
        auto m = TembraManager::create(std::move(services));
        std::string selectedUID;
        for (const auto& d : m->outputDevices.get())
            if (d.id == m->selectedOutputID.get())
                selectedUID = d.uid;
        EXPECT_EQ(selectedUID, c.selected);
        // The change reaction stores the choice at once.
        EXPECT_EQ(storedUID(), std::optional<std::string>(c.selected));
    }
}

TEST_F(Devices, RememberedDeviceWithAnotherIdInThisRunIsFoundByUniqueID) {
    hardware.addDevice(device("jack:system", "system"));
    SimDevice usb = device("alsa:hw:CARD=USB,DEV=0", "USB Audio");
    usb.id = 42;
    hardware.addDevice(usb);
    defaults.set("outputUID", PlistValue(std::string("alsa:hw:CARD=USB,DEV=0")));
    create();
    EXPECT_EQ(manager->selectedOutputID.get(), 42u);
}

TEST_F(Devices, FailedDeviceListReadChangesNothing) {
    AudioObjectID a = hardware.addDevice(device("a", "A"));
    create();
    hardware.addDevice(device("b", "B"));
    hardware.failProperty(SimProperty::deviceList, kAudioHardwareUnspecifiedError);
    manager->refreshOutputDevices();
    EXPECT_EQ(manager->outputDevices->size(), 1u);
    EXPECT_EQ(manager->selectedOutputID.get(), a);
}

TEST_F(Devices, NoDeviceAtAll) {
    create();
    EXPECT_TRUE(manager->outputDevices->empty());
    EXPECT_EQ(manager->selectedOutputID.get(), 0u);
    EXPECT_FALSE(storedUID());
    manager->start();
    EXPECT_FALSE(manager->isRunning);
    EXPECT_EQ(manager->statusMessage.get(), "Choose an output device");
    Lang::overrideForTesting(true);
    manager->start();
    EXPECT_EQ(manager->statusMessage.get(), "Wybierz urządzenie wyjściowe");
}

TEST_F(Devices, PluggedInDeviceAppearsOnRefreshOnlyAndKeepsTheSelection) {
    AudioObjectID a = hardware.addDevice(device("a", "A"));
    create();
    manager->start();
    AudioObjectID b = hardware.addDevice(device("b", "B"));
    hardware.setDefaultOutputDevice(b);
    EXPECT_EQ(manager->outputDevices->size(), 1u);
    int opened = hardware.streamsOpened();
    manager->refreshOutputDevices();
    EXPECT_EQ(listedUIDs(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(manager->selectedOutputID.get(), a); // the stored choice is listed
    EXPECT_EQ(hardware.streamsOpened(), opened);   // no restart
}

} // namespace
} // namespace tn::hosttest
