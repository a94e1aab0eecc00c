#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QToolTip>
#include <QWidget>
#include <QWindow>

#if defined(TN_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

// Resources of a static library are registered by hand, at global scope.
static void registerResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(ui);
        return true;
    }();
    (void)registered;
}

namespace tn::ui {
namespace {

QColor rgb(int r, int g, int b) {
    return QColor::fromRgb(r, g, b);
}

#if defined(TN_HAVE_XCB) && QT_CONFIG(xcb)
xcb_connection_t* x11Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
}

// The X window of a top-level widget, or 0 while it has none (never creates one).
xcb_window_t nativeWindow(QWidget* window) {
    QWindow* handle = window->windowHandle();
    if (!handle || !handle->handle())
        return 0;
    return static_cast<xcb_window_t>(handle->winId());
}

void setDarkVariant(QWidget* window) {
    xcb_connection_t* connection = x11Connection();
    const xcb_window_t id = connection ? nativeWindow(window) : 0;
    if (id == 0)
        return;
    const xcb_atom_t variant = atom(connection, "_GTK_THEME_VARIANT");
    const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
    if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, variant, utf8, 8, 4, "dark");
    xcb_flush(connection);
}
#else
void setDarkVariant(QWidget*) {}
#endif

// Asks for the dark decorations each time the native window appears or is recreated: on the
// widget's show and window-id changes, and when its QWindow creates a new platform surface
// (a recreated X window, possibly under the same id).
class DarkChrome final : public QObject {
public:
    explicit DarkChrome(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::WinIdChange:
            if (watched == window_) {
                follow(window_->windowHandle());
                setDarkVariant(window_);
            }
            break;
        case QEvent::PlatformSurface:
            if (watched == handle_ && static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                                          QPlatformSurfaceEvent::SurfaceCreated)
                setDarkVariant(window_);
            break;
        case QEvent::Expose:
            // The first exposure after a surface was made: the X window exists and is mapped.
            if (watched == handle_ && pendingExpose_) {
                pendingExpose_ = false;
                setDarkVariant(window_);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    void follow(QWindow* handle) {
        if (handle == handle_)
            return;
        if (handle_)
            handle_->removeEventFilter(this);
        handle_ = handle;
        if (handle_)
            handle_->installEventFilter(this);
    }

    QWidget* window_;
    QPointer<QWindow> handle_;
    bool pendingExpose_ = true;
};

} // namespace

const QColor& Theme::bg() {
    static const QColor c = rgb(15, 22, 32);
    return c;
}
const QColor& Theme::surface() {
    static const QColor c = rgb(23, 33, 45);
    return c;
}
const QColor& Theme::line() {
    static const QColor c = rgb(36, 49, 64);
    return c;
}
const QColor& Theme::lineSoft() {
    static const QColor c = rgb(31, 43, 56);
    return c;
}
const QColor& Theme::text() {
    static const QColor c = rgb(228, 233, 239);
    return c;
}
const QColor& Theme::text2() {
    static const QColor c = rgb(196, 205, 215);
    return c;
}
const QColor& Theme::muted() {
    static const QColor c = rgb(157, 170, 184);
    return c;
}
const QColor& Theme::faint() {
    static const QColor c = rgb(127, 141, 156);
    return c;
}
const QColor& Theme::accent() {
    static const QColor c = rgb(227, 165, 74);
    return c;
}
const QColor& Theme::onAccent() {
    static const QColor c = rgb(26, 18, 6);
    return c;
}
const QColor& Theme::bgNS() {
    return bg();
}

const QImage& Theme::heroImage() {
    static const QImage image = [] {
        registerResources();
        return QImage(QStringLiteral(":/tembra-nimo/hero.jpg"));
    }();
    return image;
}

const QColor& Theme::green() {
    static const QColor c = rgb(48, 209, 88);
    return c;
}
const QColor& Theme::red() {
    static const QColor c = rgb(255, 69, 58);
    return c;
}
const QColor& Theme::orange() {
    static const QColor c = rgb(255, 159, 10);
    return c;
}
const QColor& Theme::gray() {
    static const QColor c = rgb(152, 152, 157);
    return c;
}
const QColor& Theme::secondary() {
    static const QColor c = QColor(235, 235, 245, 153);
    return c;
}

QColor Theme::withOpacity(const QColor& color, double opacity) {
    QColor c = color;
    c.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return c;
}

QString Theme::css(const QColor& color) {
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

QFont TextStyle::sized(QFont font, double pixels, QFont::Weight weight) {
    font.setPixelSize(qRound(pixels));
    font.setWeight(weight);
    return font;
}

QFont TextStyle::body() {
    return sized(QApplication::font(), 13, QFont::Normal);
}
QFont TextStyle::callout() {
    return sized(QApplication::font(), 12, QFont::Normal);
}
QFont TextStyle::headline() {
    return sized(QApplication::font(), 13, QFont::DemiBold);
}
QFont TextStyle::smallHeading() {
    return sized(QApplication::font(), 12, QFont::Normal);
}
QFont TextStyle::caption() {
    return sized(QApplication::font(), 11, QFont::Normal);
}
QFont TextStyle::caption2() {
    return sized(QApplication::font(), 10, QFont::Normal);
}

QFont TextStyle::mono(double pixels, QFont::Weight weight, double tracking) {
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font = sized(font, pixels, weight);
    if (tracking != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

QPalette themePalette() {
    QPalette p;
    const QColor field = QColor(11, 17, 25);
    const QColor button = QColor(35, 47, 61);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, Theme::bg());
        p.setColor(group, QPalette::WindowText, Theme::text());
        p.setColor(group, QPalette::Base, field);
        p.setColor(group, QPalette::AlternateBase, Theme::surface());
        p.setColor(group, QPalette::Text, Theme::text());
        p.setColor(group, QPalette::PlaceholderText, Theme::faint());
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, Theme::text());
        p.setColor(group, QPalette::BrightText, Theme::text());
        p.setColor(group, QPalette::Highlight, Theme::accent());
        p.setColor(group, QPalette::HighlightedText, Theme::onAccent());
        p.setColor(group, QPalette::Link, Theme::accent());
        p.setColor(group, QPalette::LinkVisited, Theme::accent());
        p.setColor(group, QPalette::ToolTipBase, Theme::surface());
        p.setColor(group, QPalette::ToolTipText, Theme::text());
        p.setColor(group, QPalette::Light, Theme::line().lighter(130));
        p.setColor(group, QPalette::Midlight, Theme::line());
        p.setColor(group, QPalette::Mid, Theme::line());
        p.setColor(group, QPalette::Dark, QColor(8, 12, 18));
        p.setColor(group, QPalette::Shadow, QColor(0, 0, 0));
    }
    const QColor dimText = Theme::withOpacity(Theme::faint(), 0.6);
    p.setColor(QPalette::Disabled, QPalette::Window, Theme::bg());
    p.setColor(QPalette::Disabled, QPalette::WindowText, dimText);
    p.setColor(QPalette::Disabled, QPalette::Base, field);
    p.setColor(QPalette::Disabled, QPalette::Text, dimText);
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(27, 37, 49));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, dimText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, Theme::withOpacity(Theme::accent(), 0.4));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, Theme::onAccent());
    p.setColor(QPalette::Disabled, QPalette::Light, Theme::line());
    p.setColor(QPalette::Disabled, QPalette::Midlight, Theme::line());
    p.setColor(QPalette::Disabled, QPalette::Mid, Theme::line());
    p.setColor(QPalette::Disabled, QPalette::Dark, QColor(8, 12, 18));
    return p;
}

void installTheme() {
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    registerResources();
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(themePalette());
    QToolTip::setPalette(themePalette());
    QFont font = QApplication::font();
    font.setPixelSize(13);
    QApplication::setFont(font);
}

void applyWindowTheme(QWidget* window) {
    installTheme();
    window->setPalette(themePalette());
    window->setAutoFillBackground(true);
    new DarkChrome(window);
    setDarkVariant(window);
}

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette p = widget->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, color);
        p.setColor(group, QPalette::Text, color);
        p.setColor(group, QPalette::ButtonText, color);
    }
    const QColor dim = Theme::withOpacity(color, 0.45);
    p.setColor(QPalette::Disabled, QPalette::WindowText, dim);
    p.setColor(QPalette::Disabled, QPalette::Text, dim);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
    widget->setPalette(p);
}

bool hasDarkVariantProperty(QWidget* window) {
#if defined(TN_HAVE_XCB) && QT_CONFIG(xcb)
    xcb_connection_t* connection = x11Connection();
    const xcb_window_t id = connection ? nativeWindow(window) : 0;
    if (id == 0)
        return false;
    const xcb_atom_t variant = atom(connection, "_GTK_THEME_VARIANT");
    auto cookie = xcb_get_property(connection, 0, id, variant, XCB_GET_PROPERTY_TYPE_ANY, 0, 16);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return false;
    const int length = xcb_get_property_value_length(reply);
    const bool dark = length == 4 && std::memcmp(xcb_get_property_value(reply), "dark", 4) == 0;
    std::free(reply);
    return dark;
#else
    (void)window;
    return false;
#endif
}

} // namespace tn::ui
