#pragma once
// The alerts of the update checker and who shows them. The checker builds the texts; a presenter
// shows one alert modally and answers with the button the user chose. Main thread only.
#include <memory>
#include <string>
#include <vector>

namespace tn {

struct UpdateAlert {
    enum class Kind { newVersion, checkFailed, upToDate };

    Kind kind = Kind::upToDate;
    std::string message;              // the bold first line
    std::string informativeText;      // the explanation below it
    std::vector<std::string> buttons; // in order; the first is the default

    bool operator==(const UpdateAlert&) const = default;
};

class UpdateAlertPresenter {
public:
    virtual ~UpdateAlertPresenter() = default;
    // Brings the application to the front, runs the alert modally and returns the index of the
    // chosen button in alert.buttons (a dismissal counts as the last button of a one-button
    // alert and as the second one, "Later", of the release alert).
    virtual size_t present(const UpdateAlert& alert) = 0;
};

// The standard Qt message box, titled with the application's display name.
std::unique_ptr<UpdateAlertPresenter> makeMessageBoxPresenter();

} // namespace tn
