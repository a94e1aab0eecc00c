#pragma once
// Checks the maker's release feed for a newer release of this application, automatically shortly
// after launch or on request, and tells the user through the alerts of update_alert.h.
// Main thread only: requests start there and their completions arrive on the Qt event loop there.
#include "platform/dispatch.h"
#include "platform/preferences.h"
#include "update/release_feed.h"
#include "update/update_alert.h"
#include "update/update_settings.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QNetworkAccessManager;
class QUrl;

namespace tn {

// What the checker takes from the build and the desktop; tests replace any of it.
struct UpdateCheckerOptions {
    std::string appName;            // display name; TN_DISPLAY_NAME when empty
    std::string currentVersion;     // this build's version; TN_VERSION when empty
    std::string bundleID;           // key of this application in the feed; TN_BUNDLE_ID when empty
    std::function<bool()> isPolish; // interface language; Lang::isPolish when empty
    EnvironmentLookup environment;  // the process environment when empty
    std::shared_ptr<UpdateAlertPresenter> presenter; // a Qt message box when empty
    std::function<void(const QUrl&)> openURL;        // the desktop's default handler when empty
    std::chrono::milliseconds transferTimeout{15000};
};

class VaskUpdateChecker {
public:
    using Options = UpdateCheckerOptions;

    // feedURL is normally VaskUpdate::feedURL(). The main queue runs the delayed launch check;
    // the clock gives the time stored under "updates.lastCheck". All must outlive the checker.
    VaskUpdateChecker(Preferences& preferences, Clock& clock, MainQueue& mainQueue, std::string feedURL,
                      Options options = {});
    ~VaskUpdateChecker();
    VaskUpdateChecker(const VaskUpdateChecker&) = delete;
    VaskUpdateChecker& operator=(const VaskUpdateChecker&) = delete;

    // Called once after launch: schedules an automatic check 3 s later when update checking is
    // available, automatic checks are on and the last check is more than 20 hours old.
    void checkOnLaunch();
    // Starts one request for the feed unless update checking is unavailable or a request is
    // outstanding (then the call is dropped). manual: the user asked from the menu.
    void check(bool manual);
    // Decides what to tell the user about the outcome of a request.
    void handle(const std::optional<VaskReleaseInfo>& info, bool failed, bool manual);

    // Update checking exists only outside a sandbox.
    bool isAvailable() const;
    // True while a request is outstanding.
    bool running() const { return running_; }
    const std::string& feedURL() const { return feedURL_; }
    VaskUpdateSettings& settings() { return settings_; }
    // The interface language of the checker's texts.
    bool isPolish() const;

private:
    const char* text(const char* english, const char* polish) const { return isPolish() ? polish : english; }
    void showNewVersion(const VaskReleaseInfo& info);

    Preferences& preferences_;
    Clock& clock_;
    MainQueue& mainQueue_;
    std::string feedURL_;
    Options options_;
    VaskUpdateSettings settings_;
    bool running_ = false;
    PendingTask launchCheck_;
    // Last member: destroyed first, which drops its outstanding reply and that reply's completion.
    std::unique_ptr<QNetworkAccessManager> network_;
};

} // namespace tn
