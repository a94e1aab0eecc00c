#include "update/update_alert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace tn {
namespace {

struct Shown {
    QString text;
    QString informativeText;
    QStringList buttonsLeftToRight;
    QString defaultButton;
};

// Reads the modal message box once it is up, then presses the button with the given text
// (or Escape when the text is empty).
void answerWhenShown(Shown& shown, const QString& press) {
    QTimer::singleShot(20, qApp, [&shown, press] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shown.text = box->text();
        shown.informativeText = box->informativeText();
        QList<QAbstractButton*> buttons = box->buttons();
        std::sort(buttons.begin(), buttons.end(),
                  [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
        for (QAbstractButton* button : buttons)
            shown.buttonsLeftToRight << button->text();
        if (box->defaultButton())
            shown.defaultButton = box->defaultButton()->text();
        if (press.isEmpty()) {
            box->reject();
            return;
        }
        for (QAbstractButton* button : buttons)
            if (button->text() == press)
                button->click();
    });
}

const UpdateAlert kRelease{UpdateAlert::Kind::newVersion,
                           "A new version of Vask Tembra Nimo is available: 1.1",
                           "You have version 1.0.",
                           {"Download", "Later", "Skip This Version"}};

TEST(MessageBoxPresenterTest, ShowsTheTextsAndTheButtonsInOrderAndAnswersTheChoice) {
    auto presenter = makeMessageBoxPresenter();
    Shown shown;
    answerWhenShown(shown, "Skip This Version");
    EXPECT_EQ(presenter->present(kRelease), 2u);

    EXPECT_EQ(shown.text, QString::fromStdString(kRelease.message));
    EXPECT_EQ(shown.informativeText, QString::fromStdString(kRelease.informativeText));
    EXPECT_EQ(shown.buttonsLeftToRight, (QStringList{"Download", "Later", "Skip This Version"}));
    EXPECT_EQ(shown.defaultButton, "Download");
}

TEST(MessageBoxPresenterTest, DismissingTheReleaseAlertMeansLater) {
    auto presenter = makeMessageBoxPresenter();
    Shown shown;
    answerWhenShown(shown, {});
    EXPECT_EQ(presenter->present(kRelease), 1u);
}

} // namespace
} // namespace tn
