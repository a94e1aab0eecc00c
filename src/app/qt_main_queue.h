#pragma once
// The main queue on the Qt event loop, and a background queue on a small thread of our own.
#include "platform/dispatch.h"

#include <QObject>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tn {

class QtMainQueue final : public MainQueue {
public:
    // context: the object whose thread is the main thread (the application).
    explicit QtMainQueue(QObject* context);
    ~QtMainQueue() override;

    void post(Task task) override;
    PendingTask postAfter(double seconds, Task task) override;
    PendingTask repeat(double period, Task task) override;
    void postBackground(double seconds, Task task) override;

private:
    struct Background;
    QObject* context_;
    std::unique_ptr<Background> background_;
};

} // namespace tn
