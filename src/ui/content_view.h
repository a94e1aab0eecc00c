#pragma once
// The content of the main window: it owns the one host manager and lays out, top to bottom, the
// branded header, the status row, the transport bar, the instrument panel, the audio output
// group, Start/Stop, the test note, the status line and the credits footer. 480 points wide,
// as high as its regions. Main (GUI) thread only.
#include "host/manager.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tn::ui {

class ActivityDot;
class AppHeader;
class CreditsFooter;
class Dot;
class ElidedLabel;
class HelpButton;
class LoadMeterView;
class NimoInstrumentView;
class RedrawScheduler;
class SegmentedControl;
class TransportBar;

class ContentView : public QWidget {
public:
    static constexpr int kWidth = 480;

    explicit ContentView(std::shared_ptr<TembraManager> manager, QWidget* parent = nullptr);

    const std::shared_ptr<TembraManager>& manager() const { return manager_; }
    // Reads the manager and updates every region (runs on the turn after a change).
    void refresh();
    // Presses Start/Stop: stop() when the engine runs at this moment, otherwise start().
    void toggleEngine();
    // Redraws now if a change is pending (tests).
    void flushRedraw();
    // Called after the content's layout changed (a region appeared or went, text rewrapped).
    std::function<void()> onLayoutChange;

    Dot* stateDot() const { return stateDot_; }
    QLabel* stateLabel() const { return stateLabel_; }
    LoadMeterView* loadMeters() const { return loadMeters_; }
    ActivityDot* midiDot() const { return midiDot_; }
    TransportBar* transportBar() const { return transport_; }
    NimoInstrumentView* instrumentView() const { return instrument_; }
    QComboBox* devicePicker() const { return devices_; }
    QToolButton* refreshDevicesButton() const { return refreshDevices_; }
    SegmentedControl* bufferControl() const { return buffer_; }
    QLabel* bufferLine() const { return bufferLine_; }
    QPushButton* startStopButton() const { return startStop_; }
    QPushButton* testNoteButton() const { return testNote_; }
    ElidedLabel* statusLine() const { return statusLine_; }
    CreditsFooter* footer() const { return footer_; }
    HelpButton* helpButton() const { return helpButton_; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateInstrumentPanel();
    void updateDevices();
    void updateTabOrder();
    void styleStartStop(bool running);

    std::shared_ptr<TembraManager> manager_;
    RedrawScheduler* redraw_;
    QVBoxLayout* stack_;
    QWidget* headerBox_;
    AppHeader* header_;
    HelpButton* helpButton_;
    Dot* stateDot_;
    QLabel* stateLabel_;
    LoadMeterView* loadMeters_;
    ActivityDot* midiDot_;
    TransportBar* transport_;
    NimoInstrumentView* instrument_ = nullptr;
    QComboBox* devices_;
    QToolButton* refreshDevices_;
    SegmentedControl* buffer_;
    QLabel* bufferLine_;
    QPushButton* startStop_;
    QPushButton* testNote_;
    ElidedLabel* statusLine_;
    CreditsFooter* footer_;

    std::vector<OutputDeviceInfo> shownDevices_;
    bool devicesBuilt_ = false;
    int styledRunning_ = -1;
};

} // namespace tn::ui
