#pragma once
// The maker's release feed: one JSON document listing the current release of each of the maker's
// applications, keyed by bundle identifier. Also the version comparison and the availability test
// of update checking. No Qt here: decoding and comparison are plain functions.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tn {

// One application's current release.
struct VaskReleaseInfo {
    std::string version;                 // dot-separated numbers
    std::string url;                     // page or file to download the release from
    std::optional<std::string> notes_pl; // release notes in Polish
    std::optional<std::string> notes_en; // release notes in English

    bool operator==(const VaskReleaseInfo&) const = default;
};

// The whole document.
struct VaskReleaseFeed {
    std::map<std::string, VaskReleaseInfo> apps;

    // Strict decoding: the document must be valid JSON whose "apps" is an object of entries, each
    // with string "version" and "url" and optional (string or null) "notes_pl" and "notes_en".
    // One bad entry, even another application's, makes the whole document unreadable (none).
    // Unknown keys are ignored.
    static std::optional<VaskReleaseFeed> decode(std::string_view json);
};

// Reads one environment variable; none when it is not set (an empty value is set).
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

namespace VaskUpdate {

// getenv() of this process.
std::optional<std::string> processEnvironment(const std::string& name);

// True when the process is not sandboxed: the environment has no APP_SANDBOX_CONTAINER_ID.
bool isAvailable(const EnvironmentLookup& environment = processEnvironment);

// The address of the release feed: "wersje.json" at the root of the maker's server (build setting).
std::string feedURL();

// True when version a is strictly newer than version b. Pieces between dots are compared as
// integers position by position; empty pieces are dropped, missing ones count as 0 and pieces that
// are not (optionally signed) 64-bit decimal integers count as 0 ("0-beta", "?", overflow).
bool isNewer(std::string_view a, std::string_view b);

} // namespace VaskUpdate
} // namespace tn
