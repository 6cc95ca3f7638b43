#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "modal_script.h"
#include "ui/main_form.h"

class QAction;
class QMenu;
class QToolButton;

namespace zererod::ui::testing {

using ui_kit::testing::ModalScript;
using ui_kit::testing::ModalSeen;

// A fresh main window, shown, with a scratch folder for its files and its
// own settings there, never the user's.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The user's ways in: a click on a tool button, or a menu (File unless
    // told) opened on the menu bar and one of its items clicked.
    void Click(QToolButton* button);
    void ChooseMenuItem(QAction* item);
    void ChooseMenuItem(QMenu* menu, QAction* item);
    // Opens `menu` on the menu bar with a click.
    void OpenMenu(QMenu* menu);

    QString PathOf(const QString& name) const;
    QString Write(const QString& name, const QByteArray& bytes) const;
    static QByteArray Read(const QString& path);
    // The command line's conversion of `input`, with `options`, for
    // comparison.
    QByteArray ConvertedByTheCommandLine(const QString& input, const QStringList& options = {}) const;

    // The window is closed and the program asked to end.
    bool ProgramEnded() const;

    TForm1* form_ = nullptr;
    QTemporaryDir folder_;
};

// A Thai page as a browser would save it: UTF-8 letters, references, the
// charset declaration, mixed line ends.
QByteArray SamplePage();

// Checks the box of one of the program's failures.
void ExpectMessage(const ModalSeen& seen, const char* text);
// Checks a box that tells what a conversion that succeeded noticed: its
// caption and icon say what it is ("Warning", "Information").
void ExpectNote(const ModalSeen& seen, const char* text, const QString& caption, QMessageBox::Icon icon);

} // namespace zererod::ui::testing
