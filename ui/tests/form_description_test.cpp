/*
 * Holds the newly built main window against a fixed description: place, size, texts, fonts,
 * colours, hints, menu items, dialog settings and starting state. The tests read the form's
 * members through form_, which the WindowTest fixture supplies, and only the last one changes
 * anything, by resizing the window. Places are compared in client coordinates: ClientRect takes
 * the menu bar's height off, so the expected numbers hold however tall the system draws that bar.
 * Where several components share a check, a table of cases drives one loop.
 */
#include <QAction>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "ui_kit/hints.h"
#include "window_fixture.h"

namespace zererod::ui::testing {
namespace {

using FormDescription = WindowTest;

// Where a component sits in the client area, below the menu bar.
QRect ClientRect(const TForm1* form, const QWidget* component)
{
    // mapTo counts from the form's corner, where the menu bar lies, so the bar's height comes off.
    // With a bar 20 pixels high, a panel at y = 20 in the form is at y = 0 here. The component
    // must be inside the form, as mapTo needs an ancestor.
    const QPoint top_left = component->mapTo(form, QPoint(0, 0)) - QPoint(0, form->MainMenu1->height());
    return {top_left, component->size()};
}

TEST_F(FormDescription, WindowHasItsCaptionPlaceAndClientArea)
{
    EXPECT_EQ(form_->windowTitle(), QStringLiteral("Zererod"));
    // For a top-level window pos() is the corner of the frame, while width() and height() leave
    // the frame out.
    EXPECT_EQ(form_->pos(), QPoint(206, 109));
    EXPECT_EQ(form_->width(), 536);
    // 153 is what remains below the menu bar; the status bar's listed place ends there too, as 134
    // + 19 = 153.
    EXPECT_EQ(form_->height() - form_->MainMenu1->height(), 153);
    EXPECT_EQ(form_->MainMenu1->geometry().topLeft(), QPoint(0, 0));
    const Qt::WindowFlags flags = form_->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(form_->windowIcon().isNull());
}

TEST_F(FormDescription, ComponentsSitWhereTheLayoutPutsThem)
{
    struct Case {
        const char* name;
        const QWidget* component;
        QRect place;
    };
    // Places count from the client area, not from the parent. The buttons are 25 wide but stand 24
    // apart, so neighbours share a column: the first covers 8 to 32 and the second starts at 32.
    const Case cases[] = {
        {"Panel1", form_->Panel1, {0, 0, 529, 41}},
        {"OpenButton", form_->OpenButton, {8, 8, 25, 25}},
        {"ConvertButton", form_->ConvertButton, {32, 8, 25, 25}},
        {"ExitButton", form_->ExitButton, {56, 8, 25, 25}},
        {"StatusBar1", form_->StatusBar1, {0, 134, 536, 19}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientRect(form_, c.component), c.place) << c.name;
    }
    // Panel1 starts at the client area's corner, so the place above would be the same under either
    // parent; the parent needs a check of its own.
    EXPECT_EQ(form_->OpenButton->parentWidget(), form_->Panel1);
    // Labels keep their place and grow only where this system's font needs it.
    for (const QLabel* label : {form_->Label1, form_->Label2}) {
        const QRect place = ClientRect(form_, label);
        const QRect listed = label == form_->Label1 ? QRect(80, 56, 358, 24) : QRect(416, 96, 112, 14);
        EXPECT_EQ(place.topLeft(), listed.topLeft());
        EXPECT_GE(place.width(), listed.width());
        EXPECT_GE(place.height(), listed.height());
    }
}

TEST_F(FormDescription, CaptionsShowWholeInTheirFontsAndColours)
{
    struct Case {
        const QLabel* label;
        const char* caption;
        int pixel_size;
        bool bold;
        QColor colour;
    };
    // A null caption leaves the wording open: the label must then only have some text.
    const Case cases[] = {
        {form_->Label1, "Program Convert Unicode to TIS Code", 19, true, QColor(0x00, 0x80, 0x00)},
        {form_->Label2, nullptr, 11, false, QColor(0x00, 0x00, 0x80)},
    };
    // Which of these is used depends on the fonts installed. QFontInfo tells the family really
    // found, where the font itself would only repeat the one asked for.
    const QStringList faces = {QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                               QStringLiteral("Arimo")};
    for (const Case& c : cases) {
        const std::string name = c.label->objectName().toStdString() + " " + c.label->text().toStdString();
        if (c.caption != nullptr) {
            EXPECT_EQ(c.label->text(), QString::fromUtf8(c.caption));
        }
        EXPECT_FALSE(c.label->text().isEmpty());
        EXPECT_EQ(c.label->font().pixelSize(), c.pixel_size) << name;
        EXPECT_EQ(c.label->font().bold(), c.bold) << name;
        EXPECT_EQ(c.label->palette().color(QPalette::WindowText), c.colour) << name;
        EXPECT_TRUE(faces.contains(QFontInfo(c.label->font()).family())) << QFontInfo(c.label->font()).family().toStdString();
        // Measured in the label's own font and compared with the room inside it, so a substitute
        // font with wider letters fails here instead of cutting the caption short.
        const QSize text = c.label->fontMetrics().size(Qt::TextSingleLine, c.label->text());
        EXPECT_LE(text.width(), c.label->contentsRect().width()) << name;
        EXPECT_LE(text.height(), c.label->contentsRect().height()) << name;
        // QRect::right() is left + width - 1, so 535 is the last column of a window 536 wide.
        // Label2 is listed from 416 with width 112 and so ends at 527, which leaves it 8 pixels to
        // grow.
        EXPECT_LE(ClientRect(form_, c.label).right(), 535) << name << " runs off the window";
    }
    EXPECT_EQ(form_->font().pixelSize(), 11);
    EXPECT_TRUE(faces.contains(QFontInfo(form_->font()).family()));
}

TEST_F(FormDescription, ToolBarIsARaisedPanelOfFlatPictureButtons)
{
    EXPECT_EQ(form_->Panel1->frameShape(), QFrame::Panel);
    EXPECT_EQ(form_->Panel1->frameShadow(), QFrame::Raised);
    EXPECT_EQ(form_->Panel1->lineWidth(), 1);
    for (const QToolButton* button : {form_->OpenButton, form_->ConvertButton, form_->ExitButton}) {
        EXPECT_TRUE(button->autoRaise());
        EXPECT_TRUE(button->isEnabled());
        EXPECT_TRUE(button->text().isEmpty() || button->toolButtonStyle() == Qt::ToolButtonIconOnly);
        EXPECT_EQ(button->iconSize(), QSize(16, 16));
        const QImage normal = button->icon().pixmap(QSize(16, 16), QIcon::Normal).toImage();
        const QImage greyed = button->icon().pixmap(QSize(16, 16), QIcon::Disabled).toImage();
        // This size holds with one device pixel to the pixel; DenseScreen expects 32 × 32 of the
        // same buttons.
        EXPECT_EQ(normal.size(), QSize(16, 16));
        EXPECT_NE(normal, greyed);
        // Rows count from the top, so (0, 15) is the bottom-left pixel of a picture 16 high.
        EXPECT_EQ(normal.pixelColor(0, 15).alpha(), 0) << "the bottom-left colour is see-through";
    }
}

TEST_F(FormDescription, HintsBelongToTheButtonsOnly)
{
    // The part before the bar is the short hint, which the tooltip repeats below; the part after
    // it is what the status line shows under the pointer.
    EXPECT_EQ(ui_kit::GetHint(form_->OpenButton), QStringLiteral("Open|Open html File"));
    EXPECT_EQ(ui_kit::GetHint(form_->ConvertButton), QStringLiteral("Save as|Convert & Save as"));
    EXPECT_EQ(ui_kit::GetHint(form_->ExitButton), QStringLiteral("Exit|Exit Program"));
    EXPECT_EQ(form_->OpenButton->toolTip(), QStringLiteral("Open"));
    EXPECT_EQ(form_->ConvertButton->toolTip(), QStringLiteral("Save as"));
    EXPECT_EQ(form_->ExitButton->toolTip(), QStringLiteral("Exit"));
    const QList<const QWidget*> others = {form_, form_->centralWidget(), form_->Panel1, form_->Label1,
                                          form_->Label2, form_->StatusBar1};
    for (const QWidget* other : others) {
        EXPECT_TRUE(ui_kit::GetHint(other).isEmpty());
        EXPECT_TRUE(other->toolTip().isEmpty());
    }
}

TEST_F(FormDescription, FileMenuHoldsThreePlainItems)
{
    const QList<QAction*> top = form_->MainMenu1->actions();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top.front(), form_->File1->menuAction());
    EXPECT_EQ(form_->File1->title(), QStringLiteral("File"));
    const QList<QAction*> items = form_->File1->actions();
    // Compares the pointers, so both the items and their order are fixed. It must stop the test on
    // failure: the loop below uses an item's index for captions, and a fourth item would read past
    // the end.
    ASSERT_EQ(items, (QList<QAction*>{form_->Open1, form_->Saveas1, form_->Exit1}));
    const QStringList captions = {QStringLiteral("Open"), QStringLiteral("Save as..."), QStringLiteral("Exit")};
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->text(), captions[i]);
        EXPECT_FALSE(items[i]->isSeparator());
        EXPECT_TRUE(items[i]->shortcut().isEmpty());
        EXPECT_TRUE(items[i]->statusTip().isEmpty());
    }
}

TEST_F(FormDescription, DialogsShareTheFilterAndOnlySavingAddsAnExtension)
{
    const QString filter = QStringLiteral(
        "Hyper Text Markup Language (*.htm)|*.htm|Hyper Text Markup Language (*.html)|*.html|"
        "Text Files (*.txt)|*.txt|All Files (*.*)|*.*");
    EXPECT_EQ(form_->OpenDialog1->Filter, filter);
    EXPECT_EQ(form_->SaveDialog1->Filter, filter);
    EXPECT_EQ(form_->OpenDialog1->FilterIndex, 1);
    EXPECT_EQ(form_->SaveDialog1->FilterIndex, 1);
    // QString compares a null and an empty string as equal, so either passes.
    EXPECT_EQ(form_->OpenDialog1->DefaultExt, QString());
    EXPECT_EQ(form_->SaveDialog1->DefaultExt, QStringLiteral("htm"));
    EXPECT_TRUE(form_->OpenDialog1->FileName.isEmpty());
    EXPECT_TRUE(form_->SaveDialog1->FileName.isEmpty());
}

TEST_F(FormDescription, StartsWithoutInput)
{
    // Opening a page makes this 1 and a conversion brings it back to 0, as the ConversionAside
    // tests expect.
    EXPECT_EQ(form_->InputOpened, 0);
    EXPECT_EQ(form_->InFile, nullptr);
    EXPECT_EQ(form_->OutFile, nullptr);
    EXPECT_TRUE(form_->StatusBar1->currentMessage().isEmpty());
    EXPECT_TRUE(form_->StatusBar1->isSizeGripEnabled());
}

TEST_F(FormDescription, ResizingMovesOnlyTheStatusLine)
{
    const QList<QWidget*> fixed = {form_->Panel1, form_->OpenButton, form_->ConvertButton,
                                   form_->ExitButton, form_->Label1, form_->Label2};
    // Taken once, before the first resize, so a small shift at each size could not go unnoticed.
    std::vector<QRect> before;
    for (const QWidget* component : fixed) {
        before.push_back(ClientRect(form_, component));
    }
    // One size is larger than the window's own and one smaller. At 300 wide, Label2 at x = 416 is
    // out of sight and must still keep its place.
    for (const QSize size : {QSize(800, 400), QSize(300, 120)}) {
        form_->resize(size);
        // Lets the events that the resize left waiting run, so that the places read below are the
        // settled ones.
        QTest::qWait(0);
        for (qsizetype i = 0; i < fixed.size(); ++i) {
            EXPECT_EQ(ClientRect(form_, fixed[i]), before[static_cast<std::size_t>(i)]);
        }
        const QRect status = form_->StatusBar1->geometry();
        EXPECT_EQ(status.left(), 0);
        EXPECT_EQ(status.width(), form_->width());
        // QRect::bottom() is top + height - 1: in a window 400 high the status bar covers rows 381
        // to 399.
        EXPECT_EQ(status.bottom(), form_->height() - 1);
        EXPECT_EQ(status.height(), 19);
    }
}

} // namespace
} // namespace zererod::ui::testing
