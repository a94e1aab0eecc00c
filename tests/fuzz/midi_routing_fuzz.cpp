// Universal MIDI packet event lists into the routing (TembraManager::handleMIDI), through a
// manager on the simulated platform with one loaded instrument. The input chooses the slot's
// channel and source filter, then holds event lists, each from one of four connections (two
// known sources, two unknown), with word counts that may exceed a packet's 64 words.
//
// Oracle: a plain model of the walk, the channel-voice check, the duplicate filter (over the
// router's ring of recent messages) and the route filters gives the deliveries the instrument
// must receive, byte for byte and in order.
#include "support/host_fixture.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using tn::testing::HostFixture;

struct Delivery {
    int length;
    uint8_t bytes[3];
    bool operator==(const Delivery& o) const {
        return length == o.length && std::memcmp(bytes, o.bytes, static_cast<size_t>(length)) == 0;
    }
};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | byte();
        return w;
    }
};

int wordsOf(uint32_t type) {
    static constexpr int kSizes[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
    return kSizes[type];
}

HostFixture& fixture() {
    static HostFixture* f = [] {
        auto* made = new HostFixture;
        made->midi.addSource(101, "Keys"); // connection index 1
        made->midi.addSource(202, "Pads"); // connection index 2
        made->create();
        return made;
    }();
    return *f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HostFixture& f = fixture();
    Reader in{data, size};
    // The duplicate window and the pulse interval start afresh for every input.
    f.clock.advance(1.0);
    f.log.clear();

    const uint8_t setup = in.byte();
    const int channel = setup % 17;
    std::optional<int32_t> sourceFilter;
    if (setup & 0x80)
        sourceFilter = (setup & 0x40) ? 202 : 101;
    f.slot().channel = channel;
    f.slot().sourceUID = sourceFilter;
    auto unit = f.loadUnit();

    struct Recent {
        uint32_t key;
        int source;
    };
    std::vector<Recent> recent;
    std::vector<Delivery> expected;
    while (in.more()) {
        const int source = in.byte() % 4;
        // Connection indexes start at 1: 1 is Keys, 2 is Pads, 0 and 3 are not connected.
        const std::optional<int32_t> uid = source == 1   ? std::optional<int32_t>(101)
                                           : source == 2 ? std::optional<int32_t>(202)
                                                         : std::nullopt;
        tn::MIDIEventList list;
        const int packets = in.byte() % 4 + 1;
        for (int p = 0; p < packets && in.more(); ++p) {
            tn::MIDIEventPacket packet;
            const uint8_t count = in.byte(); // up to 255: more than a packet holds
            packet.wordCount = count;
            for (uint32_t w = 0; w < std::min<uint32_t>(count, tn::kMIDIPacketMaxWords) && in.more(); ++w)
                packet.words[w] = in.word();
            list.packets.push_back(packet);

            // The model of what this packet delivers.
            const uint32_t limit = std::min<uint32_t>(count, tn::kMIDIPacketMaxWords);
            for (uint32_t w = 0; w < limit; w += static_cast<uint32_t>(wordsOf(packet.words[w] >> 28))) {
                const uint32_t word = packet.words[w];
                if (word >> 28 != 2)
                    continue;
                const auto status = static_cast<uint8_t>(word >> 16);
                if (status < 0x80 || status >= 0xF0)
                    continue;
                const auto d1 = static_cast<uint8_t>((word >> 8) & 0x7F);
                const auto d2 = static_cast<uint8_t>(word & 0x7F);
                const uint32_t key = uint32_t{status} << 16 | uint32_t{d1} << 8 | d2;
                // The router remembers the last 64 messages, this one included: a fixed ring,
                // so its receive path allocates nothing.
                bool duplicate = false;
                for (size_t r = recent.size() > 63 ? recent.size() - 63 : 0; r < recent.size(); ++r)
                    duplicate |= recent[r].key == key && recent[r].source != source;
                recent.push_back({key, source});
                const int ch = (status & 0x0F) + 1;
                if (channel != 0 && channel != ch)
                    continue;
                if (!sourceFilter ? duplicate : (!uid || *uid != *sourceFilter))
                    continue;
                const int length = (status & 0xE0) == 0xC0 ? 2 : 3;
                const uint8_t out = channel == 0 ? status : static_cast<uint8_t>(status & 0xF0);
                expected.push_back({length, {out, d1, length == 3 ? d2 : uint8_t{0}}});
            }
        }
        f.manager->handleMIDI(list, source);
    }

    std::vector<Delivery> got;
    for (const auto& e : unit->midiEvents()) {
        if (e.time != tn::kImmediateEventTime || e.cable != 0)
            std::abort();
        Delivery d{e.length, {e.bytes[0], e.bytes[1], e.length == 3 ? e.bytes[2] : uint8_t{0}}};
        got.push_back(d);
    }
    if (got != expected) {
        for (auto& d : got)
            fprintf(stderr, "got %d %02x %02x %02x\n", d.length, d.bytes[0], d.bytes[1], d.bytes[2]);
        for (auto& d : expected)
            fprintf(stderr, "exp %d %02x %02x %02x\n", d.length, d.bytes[0], d.bytes[1], d.bytes[2]);
        std::abort();
    }
    f.unloadUnit();
    return 0;
}
