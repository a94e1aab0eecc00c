#pragma once
// The one fixed look of the application: a dark palette with a warm amber accent, the text
// styles, and the window-level theming every window receives whatever the desktop's own theme.
// Main (GUI) thread only.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPalette>

class QWidget;

namespace tn::ui {

// The ten named colours (opaque sRGB), each built once on first use.
struct Theme {
    static const QColor& bg();       // #0F1620 window background, base of the hero background
    static const QColor& surface();  // #17212D group box fill (at 90 %)
    static const QColor& line();     // #243140 group box border
    static const QColor& lineSoft(); // #1F2B38 softer separators (help window)
    static const QColor& text();     // #E4E9EF default text
    static const QColor& text2();    // #C4CDD7 group titles, subtitle, active clear icon
    static const QColor& muted();    // #9DAAB8 dimmed labels
    static const QColor& faint();    // #7F8D9C disabled clear icon, unlit glyph bars
    static const QColor& accent();   // #E3A54A tint of every control
    static const QColor& onAccent(); // #1A1206 label on an accent-filled button

    // The colour the window system takes for a window's own background (same as bg).
    static const QColor& bgNS();
    // The optional picture behind the header: the "hero" resource, read and decoded once.
    // A null image when it is missing or unreadable.
    static const QImage& heroImage();

    // The platform's standard colours in their dark-appearance shades.
    static const QColor& green();
    static const QColor& red();
    static const QColor& orange();
    static const QColor& gray();
    static const QColor& secondary(); // the dimmed label colour

    // `color` with its alpha multiplied by `opacity` (0–1).
    static QColor withOpacity(const QColor& color, double opacity);
    // #RRGGBB or rgba(...) text for style sheets and rich text.
    static QString css(const QColor& color);
};

// The platform text styles, in points (logical pixels), on the system font family.
struct TextStyle {
    static QFont body();         // 13
    static QFont callout();      // 12
    static QFont headline();     // 13, semibold
    static QFont smallHeading(); // 12, the group box title (semibold is applied by the box)
    static QFont caption();      // 11
    static QFont caption2();     // 10
    // The monospaced system font at `pixels`, `weight`, with `tracking` points between letters.
    static QFont mono(double pixels, QFont::Weight weight = QFont::Normal, double tracking = 0);
    // `font` at `pixels` and `weight`.
    static QFont sized(QFont font, double pixels, QFont::Weight weight);
};

// The palette every themed window uses: Window = bg, text = text, Highlight = accent.
QPalette themePalette();

// Fusion style, the theme palette and fonts for the whole application; idempotent. Every
// window of the application calls it before it builds its content.
void installTheme();

// Window theming of one top-level window: the palette, the bg background under every edge, and
// the dark variant of the window manager's decorations (on X11 the _GTK_THEME_VARIANT = "dark"
// property, set again whenever the native window is recreated). Platforms without such a
// property (offscreen, Wayland) are left alone.
void applyWindowTheme(QWidget* window);

// Sets the text colour of a label-like widget: `color` while enabled, dimmed while disabled.
void setTextColor(QWidget* widget, const QColor& color);

// Whether the native window carries the dark-variant request (X11 only; false elsewhere).
bool hasDarkVariantProperty(QWidget* window);

} // namespace tn::ui
