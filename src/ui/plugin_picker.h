#pragma once
// The instrument picker: its value (selection, catalogue, change callback) with the equality
// rule that decides whether the entry list must be rebuilt, and the drop-down that shows it.
#include "host/types.h"

#include <QComboBox>

#include <functional>
#include <string>
#include <vector>

namespace tn::ui {

struct PluginPicker {
    std::string selection;
    std::vector<PluginInfo> plugins;
    std::function<void(const std::string&)> onChange;

    // Equal selections and the same plug-in ids in the same order; names, every other field and
    // onChange are ignored.
    bool operator==(const PluginPicker& other) const;
};

// The drop-down: "— choose an instrument —", a divider, "Plug-in unavailable" when the
// selection is not installed, then one entry per plug-in.
class PluginPickerBox : public QComboBox {
public:
    explicit PluginPickerBox(QWidget* parent = nullptr);

    // Shows `picker`; the entry list is rebuilt only when it differs from the one shown.
    void apply(PluginPicker picker);
    // How many times the entry list has been built (for tests of the equality rule).
    int buildCount() const { return builds_; }
    // The id an entry stands for.
    std::string idAt(int index) const;

private:
    void rebuild();
    void choose(int index);

    PluginPicker shown_;
    bool built_ = false;
    int builds_ = 0;
};

} // namespace tn::ui
