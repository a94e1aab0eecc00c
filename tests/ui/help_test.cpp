// The user guide: inline emphasis, step numbering, the window's size limits and its single
// instance.
#include "ui/help_content.h"
#include "ui/help_window.h"
#include "ui_fixture.h"

#include <QMenu>

namespace tn::uitest {
namespace {

using ui::md;

TEST(Markdown, BoldItalicAndLiteralMarkers) {
    const std::pair<const char*, const char*> cases[] = {
        {"**Instrument** – choose", "<b>Instrument</b> – choose"},
        {"(or *All inputs*)", "(or <i>All inputs</i>)"},
        {"and **×** clears", "and <b>×</b> clears"},
        {"a single ** stays", "a single ** stays"},
        {"**unclosed bold", "**unclosed bold"},
        {"2 * 3 * 4", "2 * 3 * 4"},
        {"**bold *and italic***", "<b>bold <i>and italic</i></b>"},
        {"<b>not markup</b> & co", "&lt;b&gt;not markup&lt;/b&gt; &amp; co"},
        {"  two  spaces ", "  two  spaces "},
    };
    const QString open = QStringLiteral("<span style=\"white-space:pre-wrap\">");
    for (const auto& [text, html] : cases)
        EXPECT_EQ(md(QString::fromUtf8(text)), open + QString::fromUtf8(html) + "</span>") << text;
}

TEST(HelpNumbering, StepsCountWithinTheirSection) {
    ui::HelpSection section;
    section.items = {ui::HelpNote{"n"}, ui::HelpStep{"a"}, ui::HelpBullet{"b"},
                     ui::HelpStep{"c"}, ui::HelpNote{"d"}, ui::HelpStep{"e"}};
    EXPECT_EQ(ui::stepNumbers(section), (std::vector<int>{0, 1, 0, 2, 0, 3}));
}

TEST(HelpContent, SectionsInBothLanguages) {
    for (bool polish : {false, true}) {
        Lang::overrideForTesting(polish);
        const ui::HelpDoc doc = ui::HelpContent::doc();
        EXPECT_EQ(doc.title, "Vask Tembra Nimo");
        ASSERT_EQ(doc.sections.size(), 3u);
        EXPECT_EQ(doc.sections[0].items.size(), 6u);
        EXPECT_EQ(doc.sections[1].items.size(), 6u);
        EXPECT_EQ(doc.sections[2].items.size(), 4u);
        EXPECT_TRUE(std::holds_alternative<ui::HelpNote>(doc.sections[1].items[0]));
        EXPECT_EQ(doc.sections[0].title,
                  polish ? QString::fromUtf8("Jak zacząć") : QString("Getting started"));
        EXPECT_NE(doc.sections[0].id, doc.sections[1].id);
    }
    // A fresh id every time the document is built.
    EXPECT_NE(ui::HelpContent::doc().sections[0].id, ui::HelpContent::doc().sections[0].id);
}

struct HelpWindowTest : ::testing::Test {
    HelpWindowTest() { Lang::overrideForTesting(false); }
    ~HelpWindowTest() override { delete ui::HelpWindow::instance(); }
};

TEST_F(HelpWindowTest, StepsOfEachSectionAreNumberedFromOne) {
    ui::HelpWindow* help = ui::HelpWindow::open();
    EXPECT_EQ(help->view()->stepMarkers(0), QStringList({"1.", "2.", "3.", "4.", "5.", "6."}));
    EXPECT_EQ(help->view()->stepMarkers(1), QStringList({"1.", "2.", "3."}));
    EXPECT_EQ(help->view()->stepMarkers(2), QStringList());
}

TEST_F(HelpWindowTest, SizeAndTitle) {
    ui::HelpWindow* help = ui::HelpWindow::open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    EXPECT_EQ(help->size(), QSize(600, 720));
    EXPECT_EQ(help->windowTitle(), "Vask Tembra Nimo User Guide");
    help->resize(300, 200);
    QCoreApplication::processEvents();
    EXPECT_GE(help->width(), 520);
    EXPECT_GE(help->height(), 420);
}

TEST_F(HelpWindowTest, OpeningTwiceKeepsOneWindow) {
    ui::HelpWindow* first = ui::HelpWindow::open();
    ui::HelpWindow* second = ui::HelpWindow::open();
    EXPECT_EQ(first, second);
    int guides = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "helpWindow")
            ++guides;
    EXPECT_EQ(guides, 1);
}

TEST_F(HelpWindowTest, ClosingDiscardsTheWindow) {
    QPointer<ui::HelpWindow> help = ui::HelpWindow::open();
    help->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(help.isNull());
    EXPECT_EQ(ui::HelpWindow::instance(), nullptr);
}

TEST_F(HelpWindowTest, PolishTitleAndMenuItem) {
    Lang::overrideForTesting(true);
    EXPECT_EQ(ui::HelpWindow::windowTitleText(), QString::fromUtf8("Instrukcja – Vask Tembra Nimo"));
    EXPECT_EQ(ui::helpMenuItemTitle("Vask Tembra Nimo"), "Instrukcja Vask Tembra Nimo");
    Lang::overrideForTesting(false);
    EXPECT_EQ(ui::helpMenuItemTitle("Vask Tembra Nimo"), "Vask Tembra Nimo User Guide");
}

} // namespace
} // namespace tn::uitest
