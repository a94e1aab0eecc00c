#include "update/update_menu.h"

#include "update/update_checker.h"

#include <QAction>
#include <QMenu>
#include <QMetaObject>

namespace tn {
namespace {

// Keeps a subscription alive exactly as long as the QObject it is parented to.
class SubscriptionHolder final : public QObject {
public:
    SubscriptionHolder(QObject* parent, Subscription subscription)
        : QObject(parent), subscription_(std::move(subscription)) {}

private:
    Subscription subscription_;
};

} // namespace

QList<QAction*> addUpdateMenuItems(QMenu* appMenu, VaskUpdateChecker& checker) {
    if (!appMenu || !checker.isAvailable())
        return {};
    bool polish = checker.isPolish();

    QAction* checkNow = appMenu->addAction(polish ? QStringLiteral("Sprawdź uaktualnienia…")
                                                  : QStringLiteral("Check for Updates…"));
    QObject::connect(checkNow, &QAction::triggered, checkNow, [&checker] { checker.check(true); });

    QAction* automatic = appMenu->addAction(polish ? QStringLiteral("Sprawdzaj automatycznie")
                                                   : QStringLiteral("Check Automatically"));
    VaskUpdateSettings& settings = checker.settings();
    automatic->setCheckable(true);
    automatic->setChecked(settings.automatic);
    // triggered() comes from the user only; setChecked() below does not echo back into settings.
    QObject::connect(automatic, &QAction::triggered, automatic,
                     [&settings](bool checked) { settings.automatic = checked; });
    // The settings announce a change before storing it, so the check mark follows one turn later.
    Subscription follow = settings.objectWillChange.subscribe([automatic, &settings] {
        QMetaObject::invokeMethod(
            automatic, [automatic, &settings] { automatic->setChecked(settings.automatic); },
            Qt::QueuedConnection);
    });
    new SubscriptionHolder(automatic, std::move(follow));

    return {checkNow, automatic};
}

} // namespace tn
