/*
 * Drives the real main window as a user would and gives tests the means to check the result. SetUp
 * points the settings into a scratch folder before it creates the form, and TearDown destroys the
 * form while that folder still exists. In between, tests click buttons and menu items, write input
 * pages and read outputs back as raw bytes. The command line program converts the same input to a
 * file of its own, which serves as the expected result. The free functions supply a sample page
 * and check the message boxes that a modal script recorded.
 */
#include "window_fixture.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include "ui_kit/application.h"

namespace zererod::ui::testing {

using ui_kit::Application;

void WindowTest::SetUp()
{
    ASSERT_TRUE(folder_.isValid());
    // The names and paths must be set before the form is created, so that settings it reads at its
    // start come from the scratch folder.
    QCoreApplication::setOrganizationName(QStringLiteral("Zererod"));
    QCoreApplication::setApplicationName(QStringLiteral("zererod"));
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, PathOf(QStringLiteral("settings")));
    }
    // CreateForm stores the new form in form_ through its argument. The first form created becomes
    // the main form, which the next check confirms.
    Application->CreateForm(form_);
    ASSERT_EQ(Application->MainForm(), form_);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_));
}

void WindowTest::TearDown()
{
    Application->DestroyForms();
    // The form is gone after DestroyForms, so the pointer is cleared rather than left dangling.
    form_ = nullptr;
}

void WindowTest::Click(QToolButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

void WindowTest::ChooseMenuItem(QAction* item)
{
    ChooseMenuItem(form_->File1, item);
}

void WindowTest::ChooseMenuItem(QMenu* menu, QAction* item)
{
    OpenMenu(menu);
    // A failed ASSERT in OpenMenu returns only from OpenMenu. Without this check the click would
    // go to a menu that is not showing.
    if (HasFatalFailure()) {
        return;
    }
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
}

void WindowTest::OpenMenu(QMenu* menu)
{
    QMenuBar* bar = form_->MainMenu1;
    // The click goes to the middle of the menu's title, in the bar's own coordinates. The empty
    // braces mean that no modifier key is held.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    ASSERT_TRUE(ui_kit::testing::WaitFor([menu] { return menu->isVisible(); }));
}

QString WindowTest::PathOf(const QString& name) const
{
    return folder_.filePath(name);
}

QString WindowTest::Write(const QString& name, const QByteArray& bytes) const
{
    const QString path = PathOf(name);
    QFile file(path);
    // The file is opened without the Text flag, so line ends reach the disk exactly as given, and
    // Truncate lets a test use a name again. The file is closed when the function returns, before
    // a caller hands the path on.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
}

QByteArray WindowTest::Read(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

QByteArray WindowTest::ConvertedByTheCommandLine(const QString& input, const QStringList& options) const
{
    // A separate name keeps the window's own output intact for the comparison. Any earlier file is
    // removed, so a run that writes nothing cannot pass with old bytes.
    const QString output = PathOf(QStringLiteral("by-command-line.htm"));
    QFile::remove(output);
    QProcess program;
    program.start(QStringLiteral(ZRD_CONVERT_PROGRAM), options + QStringList{input, output});
    // Waits at most 10000 milliseconds. The checks that follow tell a crash from an ordinary exit
    // with a failure status.
    EXPECT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    return Read(output);
}

bool WindowTest::ProgramEnded() const
{
    // Both halves are needed: a hidden window alone does not mean that the program was asked to
    // end.
    return Application->Terminated() && !form_->isVisible();
}

QByteArray SamplePage()
{
    return QByteArray("<html>\r\n<head>\r\n"
                      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
                      "</head>\n<body>\n"
                      "<p>\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"
                      " &#3585;&#3586; &iexcl;&laquo; &amp; \xE2\x80\x9Cquoted\xE2\x80\x9D</p>\r\n"
                      "<p>Lone\rcarriage return</p>\n"
                      "</body></html>");
}

void ExpectNote(const ModalSeen& seen, const char* text, const QString& caption, QMessageBox::Icon icon)
{
    EXPECT_EQ(seen.kind, ModalSeen::Kind::kMessageBox);
    EXPECT_EQ(seen.text, QString::fromUtf8(text));
    EXPECT_EQ(seen.title, caption);
    EXPECT_GE(seen.width, ui_kit::testing::TitleBarNeeds(seen.title)) << "the caption shows whole";
    EXPECT_EQ(seen.icon, icon);
    // One button means that the box only informs and leaves nothing to choose.
    EXPECT_EQ(seen.buttons.size(), 1);
    EXPECT_EQ(seen.modality, Qt::ApplicationModal);
}

void ExpectMessage(const ModalSeen& seen, const char* text)
{
    // Failures carry this fixed caption and no icon, unlike the notes about a conversion that
    // succeeded.
    ExpectNote(seen, text, QStringLiteral("Error Message"), QMessageBox::NoIcon);
}

} // namespace zererod::ui::testing
