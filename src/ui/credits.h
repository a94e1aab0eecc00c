#pragma once
// Who made the application and which build this is: the footer line with the version badge that
// copies a one-line version report for problem reports, and the About box.
#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

class QLabel;

namespace tn::ui {

struct Credits {
    // The build's display name, version ("?" when the build has none) and build number (none
    // when it is empty or equals the version).
    static QString appName();
    static QString version();
    static std::optional<QString> build();
    // appName version[ (build)] · Linux major.minor[.patch] · processor family.
    static QString versionReport();

    // The report from its parts (the kernel release as uname gives it, e.g. "6.1.0-18-amd64").
    static QString versionReport(const QString& appName, const QString& version,
                                 const std::optional<QString>& build, const QString& kernelRelease,
                                 const QString& machine);
    // "6.1.0-18-amd64" → "6.1"; "5.15.3" → "5.15.3"; the patch only when it is not 0.
    static QString osVersion(const QString& kernelRelease);
    // "Intel" on x86-64, "ARM" on aarch64, otherwise the machine name itself.
    static QString processorFamily(const QString& machine);
    // Version and build from raw build settings: empty version → "?", build equal → none.
    static QString versionFrom(const QString& raw);
    static std::optional<QString> buildFrom(const QString& raw, const QString& version);

    // The maker's contact address as a mailto: link, when it forms a valid one.
    static std::optional<QString> mailtoURL(const QString& email);

    // Shows the About box (one at a time) and brings it to the front.
    static void showAboutPanel(QWidget* parent = nullptr);
    static QString aboutItemTitle();
};

// The version badge: "v" + version, or "copied ✓" / "skopiowano ✓" for 1.5 s after a click
// (which puts the version report on the clipboard). Accent while copied or hovered.
class VersionBadge : public QAbstractButton {
public:
    explicit VersionBadge(QWidget* parent = nullptr);
    bool hovering() const { return hovering_; }
    bool copied() const { return copied_; }
    QString label() const;
    QColor labelColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void copyReport();
    bool hovering_ = false;
    bool copied_ = false;
};

// "© year author · e-mail · vN", centred in the full width.
class CreditsFooter : public QWidget {
public:
    explicit CreditsFooter(QWidget* parent = nullptr);
    VersionBadge* badge() const { return badge_; }
    QLabel* emailLink() const { return email_; }

private:
    VersionBadge* badge_;
    QLabel* email_ = nullptr;
};

} // namespace tn::ui
