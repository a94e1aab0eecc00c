#pragma once
// The user guide's window (one instance, brought to the front when asked again), its content
// view, the round help button over the main window's header and the Help menu item.
#include "ui/help_content.h"

#include <QAbstractButton>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

class QAction;
class QMenu;

namespace tn::ui {

class CreditsFooter;

// The guide laid out in a vertical scroll view (minimum 520 × 420).
class HelpView : public QScrollArea {
public:
    explicit HelpView(const HelpDoc& doc, QWidget* parent = nullptr);
    // The marker texts of the step rows of section `index` ("1.", "2.", …).
    QStringList stepMarkers(int index) const;
    CreditsFooter* footer() const { return footer_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<QStringList> markers_;
    CreditsFooter* footer_ = nullptr;
};

class HelpWindow : public QWidget {
public:
    // Opens the guide, or brings the open one to the front. Returns the window.
    static HelpWindow* open();
    // The open guide, or null.
    static HelpWindow* instance();
    // "Vask Tembra Nimo User Guide" / "Instrukcja – Vask Tembra Nimo".
    static QString windowTitleText();

    HelpView* view() const { return view_; }

private:
    HelpWindow();
    HelpView* view_;
    static QPointer<HelpWindow> open_;
};

// The Help menu item: `appName` + " User Guide" / "Instrukcja " + `appName`, Ctrl+? (the
// application-wide shortcut), opens the guide.
QAction* addHelpMenuItem(QMenu* helpMenu, const QString& appName);
QString helpMenuItemTitle(const QString& appName);

// The 24 × 24 round "?" button that opens the guide.
class HelpButton : public QAbstractButton {
public:
    explicit HelpButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace tn::ui
