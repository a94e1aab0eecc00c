#include "ui/main_window.h"

#include "core/build_info.h"
#include "core/lang.h"
#include "ui/content_view.h"
#include "ui/credits.h"
#include "ui/help_window.h"
#include "ui/hero_background.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

namespace tn::ui {
namespace {

constexpr int kHeroHeight = 300;

// The menu bar lies over the hero picture, like a title bar over full-size content.
QString menuBarStyle() {
    return QStringLiteral("QMenuBar { background: transparent; color: %1; }"
                          "QMenuBar::item { background: transparent; padding: 3px 8px; }"
                          "QMenuBar::item:selected { background: %2; border-radius: 4px; }")
        .arg(Theme::css(Theme::text()), Theme::css(Theme::withOpacity(Theme::surface(), 0.9)));
}

// The menu bar watches its window for the Alt key and the like. The window also receives the
// request to repaint whenever a widget in it changed, and the stock filter asks the style sheet
// for a hint on every event it sees: with the meters moving that was a twentieth of the main
// thread's time, spent on events the menu bar does nothing with.
class WindowMenuBar final : public QMenuBar {
public:
    using QMenuBar::QMenuBar;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::UpdateRequest:
        case QEvent::Paint:
        case QEvent::Timer:
        case QEvent::MetaCall:
            return false;
        default:
            return QMenuBar::eventFilter(watched, event);
        }
    }
};

} // namespace

MainWindow::MainWindow(std::shared_ptr<TembraManager> manager, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    installTheme();
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral(TN_DISPLAY_NAME));
    setWindowIcon(applicationIcon());
    applyWindowTheme(this);

    hero_ = new HeroBackground(kHeroHeight, this);
    hero_->setObjectName(QStringLiteral("hero"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    menuBar_ = new WindowMenuBar(this);
    menuBar_->setNativeMenuBar(false);
    menuBar_->setStyleSheet(menuBarStyle());
    layout->setMenuBar(menuBar_);

    appMenu_ = menuBar_->addMenu(QStringLiteral(TN_DISPLAY_NAME));
    about_ = appMenu_->addAction(Credits::aboutItemTitle());
    QObject::connect(about_, &QAction::triggered, this, [this] { Credits::showAboutPanel(this); });
    // Escape is handled by keyPressEvent (so a text field being edited keeps it); the menu only
    // shows it.
    allNotesOff_ = appMenu_->addAction(
        QString::fromUtf8(Lang::text("All notes off", "Wycisz wszystkie nuty")) + QStringLiteral("\tEsc"));
    std::weak_ptr<TembraManager> weak = manager;
    QObject::connect(allNotesOff_, &QAction::triggered, this, [weak] {
        if (auto m = weak.lock())
            m->allNotesOff();
    });
    qApp->installEventFilter(this);
    quitSeparator_ = appMenu_->addSeparator();
    quit_ = appMenu_->addAction(
        QString::fromUtf8(Lang::text("Quit " TN_DISPLAY_NAME, "Zakończ " TN_DISPLAY_NAME)));
    quit_->setShortcut(QKeySequence::Quit);
    quit_->setShortcutContext(Qt::ApplicationShortcut);
    // The application's quit runs the termination sequence (wired where the application is built).
    QObject::connect(quit_, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    helpMenu_ = menuBar_->addMenu(Lang::text("Help", "Pomoc"));
    help_ = addHelpMenuItem(helpMenu_, QStringLiteral(TN_DISPLAY_NAME));

    content_ = new ContentView(std::move(manager), this);
    layout->addWidget(content_);
    // Also before the window is first shown (a hidden child does not ask its parent to re-lay).
    content_->onLayoutChange = [this] {
        QWidget::layout()->invalidate(); // its cached height is the content's old one
        fitToContent();
    };

    hero_->lower();
    // The window itself holds the focus when it opens, so no control shows a focus ring until
    // the user presses Tab (or clicks one).
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
    fitToContent();
}

MainWindow::~MainWindow() = default;

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
        return false;
    if (event->type() == QEvent::KeyRelease) {
        fieldHasEscape_ = false;
        return false;
    }
    // A text field that ends its editing on Escape may pass the key on to its parents, up to
    // this window, after the focus moved: that same key press is not ours.
    if (fieldHasEscape_)
        return false;
    QWidget* focus = QApplication::focusWidget();
    // Only the key's first receiver counts (the focused control, or the window without one).
    if (watched != (focus ? static_cast<QObject*>(focus) : this) || (focus && focus->window() != this))
        return false;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus) ||
        qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus)) {
        fieldHasEscape_ = true;
        return false;
    }
    allNotesOff_->trigger();
    return true;
}

void MainWindow::setUpdateMenuHook(const std::function<void(QMenu*)>& hook) {
    if (!hook)
        return;
    hook(appMenu_);
    // Whatever the hook appended goes before Quit.
    appMenu_->removeAction(quitSeparator_);
    appMenu_->removeAction(quit_);
    appMenu_->addAction(quitSeparator_);
    appMenu_->addAction(quit_);
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        const bool handled = QWidget::event(event);
        fitToContent();
        return handled;
    }
    return QWidget::event(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    hero_->setGeometry(0, 0, width(), kHeroHeight);
}

void MainWindow::fitToContent() {
    // The window is exactly as large as its content: 480 wide and as high as the regions need at
    // that width (their heights depend on the width where text wraps).
    QLayout* l = layout();
    l->activate();
    const int height =
        l->hasHeightForWidth() ? l->totalHeightForWidth(ContentView::kWidth) : l->totalSizeHint().height();
    const QSize size(ContentView::kWidth, height);
    if (minimumSize() != size || maximumSize() != size)
        setFixedSize(size);
}

} // namespace tn::ui
