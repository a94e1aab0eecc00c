// The plug-in state file reader: the input is the content of slot-1.plist, read by decodePlist
// and by the manager's loadStatesFromDisk (on the simulated platform, the slot holding an
// instrument). Oracles: the slot takes the file's dictionary exactly when the file is a property
// list whose root is a dictionary, and keeps its previous state otherwise; a dictionary whose
// texts are valid UTF-8 encodes as a binary property list that decodes back to the same values
// (NaN equal to NaN, dates within a microsecond). Texts that are not valid UTF-8 (only a corrupt
// file holds them) are left out of that check: libplist writes them through a lossy conversion
// to UTF-16, and the result may not read back at all.
#include "persistence/slot_config.h"
#include "support/host_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using tn::PlistValue;
using tn::testing::HostFixture;

bool same(const PlistValue& a, const PlistValue& b);

bool sameReal(double x, double y) {
    return (std::isnan(x) && std::isnan(y)) || x == y;
}

bool same(const PlistValue& a, const PlistValue& b) {
    if (a.value.index() != b.value.index())
        return false;
    if (auto x = a.as<double>())
        return sameReal(*x, *b.as<double>());
    // libplist truncates a date to the microsecond as it reads it; near 2^31 s a double's own
    // rounding adds up to half a microsecond.
    if (auto x = a.as<tn::PlistDate>())
        return std::fabs(x->seconds - b.as<tn::PlistDate>()->seconds) <= 1.5e-6;
    if (auto x = a.as<tn::PlistArray>()) {
        auto y = b.as<tn::PlistArray>();
        if (x->size() != y->size())
            return false;
        for (size_t i = 0; i < x->size(); ++i)
            if (!same((*x)[i], (*y)[i]))
                return false;
        return true;
    }
    if (auto x = a.as<tn::PlistDict>()) {
        auto y = b.as<tn::PlistDict>();
        if (x->size() != y->size())
            return false;
        for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j)
            if (i->first != j->first || !same(i->second, j->second))
                return false;
        return true;
    }
    return a == b;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool validUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
        if (c < 0x80)
            n = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            n = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0)
                low = 0xA0;
            if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0)
                low = 0x90;
            if (c == 0xF4)
                high = 0x8F;
        } else
            return false;
        if (i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF))
                return false;
        }
        i += n;
    }
    return true;
}

bool textsAreUtf8(const PlistValue& v) {
    if (auto s = v.as<std::string>())
        return validUtf8(*s);
    if (auto a = v.as<tn::PlistArray>())
        return std::all_of(a->begin(), a->end(), textsAreUtf8);
    if (auto d = v.as<tn::PlistDict>())
        return std::all_of(d->begin(), d->end(),
                           [](const auto& e) { return validUtf8(e.first) && textsAreUtf8(e.second); });
    return true;
}

HostFixture& fixture() {
    static HostFixture* f = [] {
        auto* made = new HostFixture;
        tn::SlotConfig slot;
        slot.pluginID = "61756D75-00000001-00000002";
        const std::string json = tn::encodeSlotConfigs({slot});
        made->defaults.set("slots", PlistValue(tn::Bytes(json.begin(), json.end())));
        made->create();
        std::filesystem::create_directories(made->manager->stateFolder());
        return made;
    }();
    return *f;
}

const tn::PlistDict kBefore{{"before", PlistValue(true)}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HostFixture& f = fixture();
    const tn::Bytes bytes(data, data + size);
    {
        // A plain write: the file store's own atomic write syncs to disk, too slow per input.
        std::ofstream out(f.manager->stateFile(0), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    f.slot().savedState = kBefore;
    f.manager->loadStatesFromDisk();

    auto value = tn::decodePlist(bytes);
    const tn::PlistDict* dict = value ? value->as<tn::PlistDict>() : nullptr;
    if (!f.slot().savedState)
        std::abort();
    if (!same(PlistValue(*f.slot().savedState), PlistValue(dict ? *dict : kBefore)))
        std::abort();

    if (dict && textsAreUtf8(*value)) {
        if (auto encoded = tn::encodeBinaryPlist(*value)) {
            auto back = tn::decodePlist(*encoded);
            if (!back || !same(*back, *value))
                std::abort();
        }
    }
    return 0;
}
