// Draws the application's pictures: the abstract "hero" picture behind the main window's header
// and the application icon (PNG and SVG). Run once; the results are committed next to it.
//   tn_artwork <output folder>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const QColor kBg(15, 22, 32);
const QColor kAccent(227, 165, 74);
const QColor kFaint(127, 141, 156);

QColor alpha(QColor c, double a) {
    c.setAlphaF(static_cast<float>(a));
    return c;
}

void glow(QPainter& p, QPointF centre, double radius, const QColor& colour, double strength) {
    QRadialGradient g(centre, radius);
    g.setColorAt(0, alpha(colour, strength));
    g.setColorAt(0.45, alpha(colour, strength * 0.35));
    g.setColorAt(1, alpha(colour, 0));
    p.fillRect(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), g);
}

QImage hero() {
    const int w = 960, h = 600;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient base(0, 0, w, h);
    base.setColorAt(0, QColor(20, 32, 48));
    base.setColorAt(1, QColor(12, 18, 27));
    p.fillRect(image.rect(), base);

    glow(p, QPointF(w * 0.74, h * 0.22), w * 0.55, kAccent, 0.55);
    glow(p, QPointF(w * 0.92, h * 0.05), w * 0.25, QColor(255, 214, 150), 0.35);
    glow(p, QPointF(w * 0.12, h * 0.55), w * 0.45, QColor(38, 104, 150), 0.45);
    glow(p, QPointF(w * 0.42, h * 0.95), w * 0.35, QColor(120, 60, 110), 0.25);

    // Strings: slow sine waves drifting across, warm on the right, cool on the left.
    for (int k = 0; k < 18; ++k) {
        QPainterPath path;
        const double phase = k * 0.37;
        const double amplitude = 26 + 3.5 * k;
        const double y0 = h * 0.18 + k * 11.0;
        for (int x = -10; x <= w + 10; x += 4) {
            const double t = x / static_cast<double>(w);
            const double y = y0 + amplitude * std::sin(t * 5.2 + phase) * (0.4 + 0.6 * t) +
                             12 * std::sin(t * 13.0 + phase * 2.1);
            if (x == -10)
                path.moveTo(x, y);
            else
                path.lineTo(x, y);
        }
        QLinearGradient stroke(0, 0, w, 0);
        stroke.setColorAt(0, alpha(QColor(90, 160, 210), 0.10));
        stroke.setColorAt(0.55, alpha(kAccent, 0.22 + 0.01 * k));
        stroke.setColorAt(1, alpha(QColor(255, 200, 130), 0.35));
        p.setPen(QPen(QBrush(stroke), k % 4 == 0 ? 2.2 : 1.1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    }

    // A field of level bars along the bottom, echoing the header glyph.
    const double barW = 7, gap = 5;
    int i = 0;
    for (double x = 8; x < w; x += barW + gap, ++i) {
        const double t = x / w;
        const double level = 0.5 + 0.5 * std::sin(t * 9.0 + 1.3) * std::cos(t * 3.1);
        const double bh = 30 + 150 * level * (0.35 + 0.65 * t);
        QLinearGradient g(0, h - bh, 0, h);
        g.setColorAt(0, alpha(kAccent, 0.05 + 0.30 * t));
        g.setColorAt(1, alpha(kAccent, 0.0));
        p.fillRect(QRectF(x, h - bh, barW, bh), g);
    }

    // Soft points of light.
    QRandomGenerator random(20260101);
    for (int n = 0; n < 70; ++n) {
        const QPointF c(random.bounded(w), random.bounded(h * 0.8));
        const double r = 1.5 + random.bounded(9.0);
        const bool warm = c.x() > w * 0.45;
        glow(p, c, r * 2.5, warm ? QColor(255, 205, 140) : QColor(150, 200, 240),
             0.15 + random.bounded(0.25));
    }
    return image;
}

// The icon's bars: the first seven of the header glyph in accent, three trailing ones dimmed.
const std::vector<double> kLit{7, 10, 13, 16, 12, 9, 13};
const std::vector<double> kDim{5, 3, 2};

QImage icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size / 256.0;
    const QRectF square(8 * s, 8 * s, 240 * s, 240 * s);
    QLinearGradient fill(square.topLeft(), square.bottomRight());
    fill.setColorAt(0, QColor(26, 39, 55));
    fill.setColorAt(1, kBg);
    p.setPen(QPen(QColor(36, 49, 64), 4 * s));
    p.setBrush(fill);
    p.drawRoundedRect(square, 54 * s, 54 * s);
    QPainterPath inside;
    inside.addRoundedRect(square, 54 * s, 54 * s);
    p.setClipPath(inside);
    glow(p, QPointF(170 * s, 80 * s), 150 * s, kAccent, 0.28);
    p.setClipping(false);

    const double barW = 15 * s, gap = 7 * s, unit = 8.5 * s;
    const size_t bars = kLit.size() + kDim.size();
    double x = 128 * s - (bars * barW + (bars - 1) * gap) / 2;
    const double bottom = 188 * s;
    auto bar = [&](double height, const QColor& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(QRectF(x, bottom - height * unit, barW, height * unit), 3 * s, 3 * s);
        x += barW + gap;
    };
    for (double v : kLit)
        bar(v, kAccent);
    for (double v : kDim)
        bar(v, alpha(kFaint, 0.55));
    return image;
}

QString svgIcon() {
    QString svg;
    QTextStream out(&svg);
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 256\">\n"
        << "  <defs>\n"
        << "    <linearGradient id=\"fill\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\">\n"
        << "      <stop offset=\"0\" stop-color=\"#1A2737\"/><stop offset=\"1\" stop-color=\"#0F1620\"/>\n"
        << "    </linearGradient>\n"
        << "    <radialGradient id=\"glow\" cx=\"170\" cy=\"80\" r=\"150\" "
           "gradientUnits=\"userSpaceOnUse\">\n"
        << "      <stop offset=\"0\" stop-color=\"#E3A54A\" stop-opacity=\"0.28\"/>\n"
        << "      <stop offset=\"1\" stop-color=\"#E3A54A\" stop-opacity=\"0\"/>\n"
        << "    </radialGradient>\n"
        << "  </defs>\n"
        << "  <rect x=\"8\" y=\"8\" width=\"240\" height=\"240\" rx=\"54\" fill=\"url(#fill)\" "
           "stroke=\"#243140\" "
           "stroke-width=\"4\"/>\n"
        << "  <rect x=\"8\" y=\"8\" width=\"240\" height=\"240\" rx=\"54\" fill=\"url(#glow)\"/>\n";
    const double barW = 15, gap = 7, unit = 8.5, bottom = 188;
    const size_t bars = kLit.size() + kDim.size();
    double x = 128 - (bars * barW + (bars - 1) * gap) / 2;
    auto bar = [&](double height, const char* colour, double opacity) {
        out << "  <rect x=\"" << x << "\" y=\"" << bottom - height * unit << "\" width=\"" << barW
            << "\" height=\"" << height * unit << "\" rx=\"3\" fill=\"" << colour << "\" fill-opacity=\""
            << opacity << "\"/>\n";
        x += barW + gap;
    };
    for (double v : kLit)
        bar(v, "#E3A54A", 1);
    for (double v : kDim)
        bar(v, "#7F8D9C", 0.55);
    out << "</svg>\n";
    return svg;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tn_artwork <output folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    bool ok = hero().save(folder + QStringLiteral("hero.jpg"), "JPG", 88);
    ok = icon(256).save(folder + QStringLiteral("tembra-nimo.png"), "PNG") && ok;
    QFile svg(folder + QStringLiteral("tembra-nimo.svg"));
    if (svg.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        svg.write(svgIcon().toUtf8());
    } else {
        ok = false;
    }
    if (!ok)
        std::fprintf(stderr, "tn_artwork: could not write every file into %s\n", argv[1]);
    return ok ? 0 : 1;
}
