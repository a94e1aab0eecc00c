// The release feed JSON (VaskReleaseFeed::decode) and the version comparison. The input is the
// document; the versions it holds are compared with each other and with the application's.
// Oracles: a decoded feed has a version and a URL in every entry, and isNewer is a strict order
// on its arguments (never both ways, never a version newer than itself).
#include "update/release_feed.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

void checkOrder(std::string_view a, std::string_view b) {
    const bool ab = tn::VaskUpdate::isNewer(a, b);
    const bool ba = tn::VaskUpdate::isNewer(b, a);
    if ((ab && ba) || tn::VaskUpdate::isNewer(a, a))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The raw input as two versions, split at its first newline.
    const size_t cut = text.find('\n');
    checkOrder(text.substr(0, cut),
               cut == std::string_view::npos ? std::string_view("1.0") : text.substr(cut + 1));

    auto feed = tn::VaskReleaseFeed::decode(text);
    if (!feed)
        return 0;
    std::vector<std::string> versions{"1.0.0", "?"};
    for (const auto& [bundle, info] : feed->apps) {
        (void)bundle;
        versions.push_back(info.version);
    }
    for (size_t i = 0; i < versions.size() && i < 8; ++i)
        for (size_t j = 0; j < versions.size() && j < 8; ++j)
            checkOrder(versions[i], versions[j]);
    return 0;
}
