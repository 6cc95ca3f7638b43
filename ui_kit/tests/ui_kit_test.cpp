/*
 * Checks the window kit in one process: hint and message text, file filters, glyph pictures,
 * window placement, and the boxes and exception reports of the application object. The plain tests
 * walk a table of inputs and expected results. Those that open a box first queue its answer in a
 * ModalScript, then make the call that brings the box up, and afterwards read from Seen() what was
 * shown. They share the one global Application of the test program, so a test that creates forms
 * has to destroy them again before the next one runs.
 */
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

#include "modal_script.h"
#include "ui_kit/application.h"
#include "ui_kit/file_dialogs.h"
#include "ui_kit/form.h"
#include "ui_kit/glyph.h"
#include "ui_kit/hints.h"
#include "ui_kit/window_frame.h"

namespace zererod::ui_kit {
namespace {

using testing::ModalScript;
using testing::ModalSeen;
using testing::PressOk;
using testing::TitleBarNeeds;

// The text before the first bar is the short hint and the rest the long one, so "a|b|c" gives "a"
// and "b|c". Without a bar the whole text serves as both; a bar at either end leaves that half
// empty.
TEST(Hints, SplitAtTheFirstBar)
{
    struct Case {
        const char* hint;
        const char* short_hint;
        const char* long_hint;
    };
    const Case cases[] = {
        {"Open|Open html File", "Open", "Open html File"},
        {"Save as|Convert & Save as", "Save as", "Convert & Save as"},
        {"a|b|c", "a", "b|c"},
        {"no bar", "no bar", "no bar"},
        {"|only long", "", "only long"},
        {"only short|", "only short", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // The hint is streamed into the failure message, since all rows share these two lines and
        // the line number alone would not tell which row failed.
        EXPECT_EQ(GetShortHint(QString::fromUtf8(c.hint)), QString::fromUtf8(c.short_hint)) << c.hint;
        EXPECT_EQ(GetLongHint(QString::fromUtf8(c.hint)), QString::fromUtf8(c.long_hint)) << c.hint;
    }
}

TEST(Hints, ControlWithoutHintTakesTheNearestEnclosingOne)
{
    // Only the window is on the stack: the panel and the inner widget belong to their parents,
    // which delete them.
    QWidget window;
    auto* panel = new QWidget(&window);
    auto* inner = new QWidget(panel);
    EXPECT_EQ(EffectiveHint(inner), QString());
    // The panel has no hint yet, so the search from the inner widget passes over it and reaches
    // the window.
    SetHint(&window, QStringLiteral("W|window"));
    EXPECT_EQ(EffectiveHint(inner), QStringLiteral("W|window"));
    // Now the panel is the nearer holder and hides the window's hint from everything inside it.
    SetHint(panel, QStringLiteral("P|panel"));
    EXPECT_EQ(EffectiveHint(inner), QStringLiteral("P|panel"));
    EXPECT_EQ(panel->toolTip(), QStringLiteral("P"));
    // The inherited hint is looked up on demand and not written into the control: the inner
    // widget's own tool tip stays empty.
    EXPECT_EQ(inner->toolTip(), QString());
}

TEST(ExceptionText, FullStopAddedAfterCharactersSortingAfterTheDot)
{
    struct Case {
        const char* message;
        const char* shown;
    };
    // A stop is added only when the last character's code is above that of the dot. Digits,
    // letters, the slash and the colon are; the space, the exclamation mark and the closing
    // bracket are below it and stay as they are. The last row ends outside ASCII, which also sorts
    // after the dot. An empty message has no last character and stays empty.
    const Case cases[] = {
        {"", ""},
        {"Disk full", "Disk full."},
        {"Error 42", "Error 42."},
        {"Done.", "Done."},
        {"Really!", "Really!"},
        {"trailing space ", "trailing space "},
        {"(note)", "(note)"},
        {"a/b", "a/b."},
        {"path:", "path:."},
        {"\xE0\xB8\x81", "\xE0\xB8\x81."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithFullStop(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
    }
}

TEST(FileDialogs, FilterBecomesQtNameFiltersWithTheDescriptionsKept)
{
    // The filter is a list of description and pattern pairs parted by bars. Each pair becomes one
    // Qt filter with the pattern in brackets at the end, even where the description already shows
    // it in brackets of its own.
    EXPECT_EQ(QtNameFilters(QStringLiteral("Hyper Text Markup Language (*.htm)|*.htm|Text Files (*.txt)|*.txt")),
              (QStringList{QStringLiteral("Hyper Text Markup Language (*.htm) (*.htm)"),
                           QStringLiteral("Text Files (*.txt) (*.txt)")}));
    // Semicolons between patterns become the spaces Qt expects, and the pattern *.* becomes a
    // plain star, while the same characters inside the description are kept.
    EXPECT_EQ(QtNameFilters(QStringLiteral("Pages|*.htm;*.html|All Files (*.*)|*.*")),
              (QStringList{QStringLiteral("Pages (*.htm *.html)"), QStringLiteral("All Files (*.*) (*)")}));
    EXPECT_EQ(QtNameFilters(QString()), QStringList());
    // A description with no pattern after it makes no filter.
    EXPECT_EQ(QtNameFilters(QStringLiteral("Dangling description")), QStringList());
}

TEST(Glyph, BottomLeftColourIsTransparentAndTheTwinIsTheDisabledPicture)
{
    // A sheet of 4 × 2 holds two 2 × 2 pictures: the normal one in columns 0 and 1, the disabled
    // one in columns 2 and 3. The format has no alpha, so any transparency found later was made by
    // LoadGlyph().
    QImage image(4, 2, QImage::Format_RGB32);
    const QRgb see_through = qRgb(0x80, 0x80, 0x00);
    image.fill(see_through);
    image.setPixel(0, 0, qRgb(0xFF, 0, 0));
    // Column 2 of the sheet is column 0 of the disabled picture, where this grey is expected
    // below.
    image.setPixel(2, 0, qRgb(0x80, 0x80, 0x80));
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("glyph.bmp"));
    ASSERT_TRUE(image.save(file));

    const QIcon icon = LoadGlyph(file);
    const QImage normal = icon.pixmap(QSize(2, 2), QIcon::Normal).toImage();
    const QImage disabled = icon.pixmap(QSize(2, 2), QIcon::Disabled).toImage();
    EXPECT_EQ(normal.pixelColor(0, 0), QColor(0xFF, 0, 0));
    // This pixel kept the fill colour, which is also that of the sheet's bottom-left pixel, and so
    // must have become transparent.
    EXPECT_EQ(normal.pixelColor(1, 1).alpha(), 0);
    EXPECT_EQ(disabled.pixelColor(0, 0), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(disabled.pixelColor(1, 0).alpha(), 0);

    EXPECT_THROW(LoadGlyph(folder.filePath(QStringLiteral("missing.bmp"))), std::runtime_error);
}

TEST(Glyph, DenseScreensGetTheFinerTwinAndOthersTheSmallPicture)
{
    // Each size is drawn in its own colour, so the picture shown tells which
    // bitmap it came from.
    QTemporaryDir folder;
    const QColor small(0xFF, 0, 0);
    const QColor fine(0, 0, 0xFF);
    QStringList files;
    // Both sheets are twice as wide as high, 32 × 16 and 64 × 32, with the normal picture on the
    // left and the disabled one on the right.
    for (const auto& [size, colour] : {std::pair{16, small}, std::pair{32, fine}}) {
        QImage image(2 * size, size, QImage::Format_RGB32);
        image.fill(colour);
        // The bottom-left pixel of each half gets the see-through colour; the rest of the sheet
        // stays solid.
        image.setPixel(0, size - 1, qRgb(0x80, 0x80, 0x00));
        image.setPixel(size, size - 1, qRgb(0x80, 0x80, 0x00));
        files.append(folder.filePath(QStringLiteral("glyph-%1.bmp").arg(size)));
        ASSERT_TRUE(image.save(files.back()));
    }
    const QIcon icon = LoadGlyph(files);
    struct Case {
        qreal ratio;
        QSize pixels;
        QColor colour;
    };
    // The same 16 × 16 is asked for each time; at ratio 2 that is 32 × 32 device pixels, which the
    // finer sheet fills without scaling.
    const Case cases[] = {
        {1.0, {16, 16}, small},
        {2.0, {32, 32}, fine},
    };
    for (const Case& c : cases) {
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
            const QImage shown = icon.pixmap(QSize(16, 16), c.ratio, mode).toImage();
            EXPECT_EQ(shown.size(), c.pixels) << c.ratio;
            // The middle of the top row lies away from the see-through corner, so it shows the
            // plain colour of the sheet that was used.
            EXPECT_EQ(shown.pixelColor(shown.width() / 2, 0), c.colour) << c.ratio;
            EXPECT_EQ(shown.pixelColor(0, shown.height() - 1).alpha(), 0) << c.ratio;
        }
    }
}

TEST(WindowFrame, PlacedWhereItIsWhenItFitsElseMovedJustEnoughOntoTheArea)
{
    const QRect screen(0, 0, 640, 400);
    // An area that does not start at zero shows that positions are reckoned from its own edges.
    const QRect second_screen(640, 0, 800, 600);
    struct Case {
        const char* what;
        QRect frame;
        QRect area;
        QPoint place;
    };
    // Over the right edge: 206 + 540 ends at 746, 106 beyond 640, so the frame moves left to 100.
    // When the frame is wider than the area, 206 + 700 is 266 too far, which would give -60, and
    // the area's left edge at 0 wins. On the second screen 1300 + 540 is 400 beyond 1440, which
    // gives 900.
    const Case cases[] = {
        {"fits", {20, 109, 540, 200}, screen, {20, 109}},
        {"touches the far edges", {100, 200, 540, 200}, screen, {100, 200}},
        {"over the right edge", {206, 109, 540, 200}, screen, {100, 109}},
        {"over the bottom edge", {50, 300, 540, 200}, screen, {50, 200}},
        {"over both", {206, 300, 540, 200}, screen, {100, 200}},
        {"left of and above the area", {-30, -5, 540, 200}, screen, {0, 0}},
        {"wider than the area", {206, 109, 700, 200}, screen, {0, 109}},
        {"larger than the area", {206, 109, 700, 500}, screen, {0, 0}},
        {"on a screen to the right", {1300, 500, 540, 200}, second_screen, {900, 400}},
        {"left of a screen to the right", {600, 10, 540, 200}, second_screen, {640, 10}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaceWithin(c.frame, c.area), c.place) << c.what;
    }
}


// The text is compared as shown, with the full stop already added. The checks are of the kind that
// does not stop the test, so one wrong box reports all its differences at once.
void ExpectExceptionBox(const ModalSeen& seen, const char* text)
{
    EXPECT_EQ(seen.kind, ModalSeen::Kind::kMessageBox);
    EXPECT_EQ(seen.text, QString::fromUtf8(text));
    EXPECT_EQ(seen.title, Application->Title);
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons.size(), 1);
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
}

TEST(Exceptions, TitleIsTheExecutableNameWithoutFolder)
{
    // This holds only while the test program's file is called ui_kit_tests; renaming the build
    // target means changing it here.
    EXPECT_EQ(Application->Title, QStringLiteral("ui_kit_tests"));
}

TEST(Exceptions, OneEscapingAHandlerIsShownAndTheProgramGoesOn)
{
    QPushButton button(QStringLiteral("Fail"));
    int clicks = 0;
    // The count goes up before the throw, so two clicks counted prove that the handler was still
    // connected and called after the first failure.
    ConnectHandler(&button, &QPushButton::clicked, &button, [&clicks] {
        ++clicks;
        throw std::runtime_error("Disk gone");
    });
    button.show();
    ModalScript script;
    // One answer for each click, as each click brings up a box of its own.
    script.Then(PressOk()).Then(PressOk());
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    // Stops the test when a box is lacking, before the next line indexes into the list.
    ASSERT_EQ(script.Seen().size(), 2u);
    ExpectExceptionBox(script.Seen()[0], "Disk gone.");
}

TEST(Exceptions, OneEscapingOtherEventCodeIsShownByTheMessageDispatch)
{
    ModalScript script;
    script.Then(PressOk());
    bool went_on = false;
    // A bare lambda, not joined through ConnectHandler(), so its exception gets as far as the
    // dispatch of events.
    QTimer::singleShot(0, [] { throw std::length_error("Too long"); });
    QTimer::singleShot(20, [&went_on] { went_on = true; });
    // Both conditions are needed: the second timer can fire while the box is still open, as a
    // modal box runs an event loop too.
    EXPECT_TRUE(testing::WaitFor([&] { return went_on && script.Seen().size() == 1; }));
    ASSERT_EQ(script.Seen().size(), 1u);
    ExpectExceptionBox(script.Seen()[0], "Too long.");
}

TEST(StartUp, ExceptionIsShownAndEndsTheProgramWithFailure)
{
    ModalScript script;
    script.Then(PressOk());
    // The start-up function throws before any form exists; the failure is shown and comes back as
    // a status other than zero.
    const int status = RunApplication([] { throw std::runtime_error("No screen"); });
    EXPECT_NE(status, 0);
    ASSERT_EQ(script.Seen().size(), 1u);
    ExpectExceptionBox(script.Seen()[0], "No screen.");
}

TEST(StartUp, MessageLoopRunsUntilTheMainFormCloses)
{
    TForm* main = nullptr;
    TForm* second = nullptr;
    // The form created first becomes the main form. The timers set here fire only once the loop
    // runs: the second form closes at once, the main one 30 ms later.
    const int status = RunApplication([&] {
        Application->CreateForm(main);
        Application->CreateForm(second);
        // Closing another form does not end the loop; closing the main one does.
        QTimer::singleShot(0, second, [&] { second->Close(); });
        QTimer::singleShot(30, main, [&] { main->Close(); });
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Application->MainForm(), main);
    EXPECT_TRUE(Application->Terminated());
    EXPECT_FALSE(main->isVisible());
    // Clears the main form and the terminated state for the tests that follow. Both pointers are
    // dangling from here on.
    Application->DestroyForms();
    EXPECT_EQ(Application->MainForm(), nullptr);
    EXPECT_FALSE(Application->Terminated());
}

TEST(MessageBox, WideEnoughForItsCaptionWhateverTheText)
{
    struct Case {
        const char* text;
        const char* caption;
    };
    // In the second row the caption alone has to decide the width, as the text is a single letter.
    const Case cases[] = {
        {"Short", "Error Message"},
        {"x", "A caption much longer than the message under it"},
    };
    for (const Case& c : cases) {
        ModalScript script;
        script.Then(PressOk());
        Application->MessageBox(QString::fromUtf8(c.text), QString::fromUtf8(c.caption), TApplication::kMbOk);
        ASSERT_EQ(script.Seen().size(), 1u);
        const QString caption = QString::fromUtf8(c.caption);
        EXPECT_GE(script.Seen()[0].width, TitleBarNeeds(caption)) << c.caption;
    }
}

TEST(MessageBox, OkOnlyNoIconAndHoldsTheWholeApplication)
{
    ModalScript script;
    script.Then(PressOk());
    // The text has tags in it to show that it is displayed literally and not taken as rich text.
    EXPECT_EQ(Application->MessageBox(QStringLiteral("<b>Not bold</b>"), QStringLiteral("Caption"),
                                      TApplication::kMbOk),
              TApplication::kIdOk);
    ASSERT_EQ(script.Seen().size(), 1u);
    const ModalSeen& seen = script.Seen()[0];
    EXPECT_EQ(seen.text, QStringLiteral("<b>Not bold</b>"));
    EXPECT_EQ(seen.title, QStringLiteral("Caption"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons.size(), 1);
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
}

TEST(MessageBox, FlagsGiveIconsAndYesNoAnswers)
{
    using Button = QMessageBox::StandardButton;
    struct Case {
        int flags;
        QMessageBox::Icon icon;
        int buttons;
        const char* default_button;
        ModalScript::Answer answer;
        int result;
    };
    // Each row gives the flags, the icon, number of buttons and default button they should lead
    // to, then the answer played and the result it should return.
    const Case cases[] = {
        {TApplication::kMbOk | TApplication::kMbIconWarning, QMessageBox::Warning, 1, "", PressOk(),
         TApplication::kIdOk},
        {TApplication::kMbOk | TApplication::kMbIconInformation, QMessageBox::Information, 1, "", PressOk(),
         TApplication::kIdOk},
        {TApplication::kMbYesNo | TApplication::kMbIconQuestion, QMessageBox::Question, 2, "Yes",
         testing::PressButton(Button::Yes), TApplication::kIdYes},
        {TApplication::kMbYesNo | TApplication::kMbDefButton2, QMessageBox::NoIcon, 2, "No",
         testing::PressButton(Button::No), TApplication::kIdNo},
        // Enter takes the default; closed with Escape, the answer is no.
        {TApplication::kMbYesNo | TApplication::kMbDefButton2, QMessageBox::NoIcon, 2, "No", testing::PressEnter(),
         TApplication::kIdNo},
        {TApplication::kMbYesNo, QMessageBox::NoIcon, 2, "Yes", testing::PressEnter(), TApplication::kIdYes},
    };
    for (const Case& c : cases) {
        ModalScript script;
        script.Then(c.answer);
        EXPECT_EQ(Application->MessageBox(QStringLiteral("Text"), QStringLiteral("Caption"), c.flags), c.result)
            << c.flags;
        ASSERT_EQ(script.Seen().size(), 1u);
        const ModalSeen& seen = script.Seen()[0];
        EXPECT_EQ(seen.icon, c.icon) << c.flags;
        EXPECT_EQ(seen.buttons.size(), c.buttons) << c.flags;
        // The ampersand that marks a button's shortcut letter is taken out of a copy before the
        // names are compared.
        EXPECT_EQ(QString(seen.default_button).remove(u'&'), QString::fromUtf8(c.default_button)) << c.flags;
        EXPECT_EQ(seen.modality, Qt::ApplicationModal);
    }
}

} // namespace
} // namespace zererod::ui_kit
