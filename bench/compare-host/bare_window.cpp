// A Qt window that shows nothing but one level bar, repainted 15 times a second as a meter that
// follows chords would be: what any Qt Widgets program with a meter at that rate costs on this
// machine and display, before audio, MIDI or an instrument add anything. The bar is drawn as the
// application draws its own (4 pixels high, a track and a rounded fill, antialiased, opaque), and
// only the span between the old and the new end of the fill is repainted, and only when that end
// moved by half a pixel or more. The level jumps at every chord (every 0.5 s, as compare_host
// plays them) and falls between them. Qt runs with the display settings the application chooses
// for itself (no MIT-SHM, Qt's own event loop). Prints "shown" once the window has been painted;
// ends on SIGTERM/SIGINT or when the window is closed.
#include <QApplication>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int kTickMs = 1000 / 15;
constexpr int kTicksPerChord = 7; // 0.467 s: close to the chords' 0.5 s
constexpr double kFallPerTick = 0.88;

class Bar : public QWidget {
public:
    Bar() {
        setFixedHeight(4);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void show(double level) {
        const double fill = std::clamp(level, 0.0, 1.0) * width();
        if (std::fabs(fill - drawn_) < 0.5)
            return;
        const int left = std::max(0, static_cast<int>(std::floor(std::min(fill, drawn_) - 2 * 3.0)));
        const int right = std::min(width(), static_cast<int>(std::ceil(std::max(fill, drawn_) + 3.0)));
        fill_ = fill;
        update(QRect(left, 0, right - left, height()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const double r = height() / 2.0;
        p.setBrush(QColor(128, 128, 128, 38));
        p.drawRoundedRect(QRectF(rect()), r, r);
        drawn_ = fill_;
        if (fill_ <= 0)
            return;
        p.setBrush(QColor(52, 199, 89));
        const double cap = std::min(r, fill_ / 2);
        p.drawRoundedRect(QRectF(0, 0, fill_, height()), cap, cap);
    }

private:
    double fill_ = 0;
    double drawn_ = 0;
};

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_XCB_NO_MITSHM", "1", 0);
    setenv("QT_NO_GLIB", "1", 0);
    QApplication app(argc, argv);
    if (pipe(signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QSocketNotifier ending(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&ending, &QSocketNotifier::activated, &app, &QApplication::quit);

    QWidget window;
    window.setWindowTitle("compare_host bare window");
    window.resize(480, 400);
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new Bar;
    layout->addWidget(bar);
    layout->addStretch();
    window.show();

    QTimer tick;
    int ticks = 0;
    double level = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        level = ticks++ % kTicksPerChord == 0 ? 0.8 : level * kFallPerTick;
        bar->show(level);
    });
    QTimer::singleShot(0, [&] {
        window.repaint();
        std::printf("shown\n");
        std::fflush(stdout);
        tick.start(kTickMs);
    });
    return app.exec();
}
