#pragma once
// The update items of the application menu. Main thread only.
#include <QList>

class QAction;
class QMenu;

namespace tn {

class VaskUpdateChecker;

// Appends "Check for Updates…" (a manual check) and the check-marked "Check Automatically" (bound
// to the checker's settings.automatic) to appMenu and returns them. Adds nothing and returns an
// empty list when update checking is unavailable (sandboxed). The checker must outlive the menu.
QList<QAction*> addUpdateMenuItems(QMenu* appMenu, VaskUpdateChecker& checker);

} // namespace tn
