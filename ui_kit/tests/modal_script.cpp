/*
 * Plays the user for modal windows, whose exec() keeps the test's own code from going on until
 * they close. A repeating timer calls Poll() from whichever event loop is running; Poll() records
 * what the top modal window shows, marks the window and queues the next answer for it. Answers are
 * functions that drive the real controls with clicks and keys, made by factories such as
 * ChooseFile() and PressButton(). They must be added with Then() before the click that opens the
 * window, since a window found with no answer waiting is reported and dismissed.
 */
#include "modal_script.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace zererod::ui_kit::testing {

namespace {

// Both marks are dynamic properties of the window itself, so they vanish with it, and a new window
// at the same address starts unmarked.
constexpr const char* kSeenProperty = "modalScriptSeen";
constexpr const char* kLevelProperty = "modalScriptLoopLevel";
constexpr int kStuckMilliseconds = 5000;

// Fields that do not apply to the kind of window keep their defaults. The file dialog's parts are
// looked up by the object names of Qt's own dialog, and a part not found leaves its field alone:
// selected_filter stays -1 without a type list.
ModalSeen Describe(QWidget* modal)
{
    ModalSeen seen;
    seen.title = modal->windowTitle();
    seen.modality = modal->windowModality();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.kind = ModalSeen::Kind::kMessageBox;
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* button : box->buttons()) {
            seen.buttons.append(button->text());
        }
        if (box->defaultButton() != nullptr) {
            seen.default_button = box->defaultButton()->text();
        }
        seen.width = box->width();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        seen.kind = ModalSeen::Kind::kFileDialog;
        seen.accept_mode = dialog->acceptMode();
        seen.file_mode = dialog->fileMode();
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            seen.name_field = edit->text();
        }
        seen.directory = dialog->directory().absolutePath();
        seen.filters = dialog->nameFilters();
        if (auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            for (int i = 0; i < types->count(); ++i) {
                seen.shown_filters.append(types->itemText(i));
            }
            seen.selected_filter = types->currentIndex();
        }
        seen.default_suffix = dialog->defaultSuffix();
        seen.confirms_overwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
    }
    return seen;
}

void Dismiss(QWidget* modal)
{
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
    } else {
        modal->close();
    }
}

// Looked up by role, because the accepting button's label differs between opening and saving. Null
// when the dialog has no such button, which Press() reports as a failure.
QPushButton* DialogButton(QFileDialog* dialog, QDialogButtonBox::ButtonRole role)
{
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (buttons == nullptr) {
        return nullptr;
    }
    for (QAbstractButton* button : buttons->buttons()) {
        if (buttons->buttonRole(button) == role) {
            return qobject_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

// The name field as the user has it: with the keyboard focus, so that what is
// typed replaces the dialog's own selection.
QLineEdit* FocusNameField(QFileDialog* dialog)
{
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (edit == nullptr) {
        ADD_FAILURE() << "file dialog without a name field";
        return nullptr;
    }
    dialog->activateWindow();
    // The window system may grant activation a little later, and a widget has no keyboard focus
    // until its window is active.
    ui_kit::testing::WaitFor([dialog] { return QApplication::activeWindow() == dialog; }, 2000);
    EXPECT_EQ(QApplication::activeWindow(), dialog);
    edit->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(edit->hasFocus());
    return edit;
}

// The assertions return from this function alone, not from the answer that called it. The click
// itself may not return until a question it brings up has been closed.
void Press(QPushButton* button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

ModalScript::ModalScript()
{
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
}

ModalScript::~ModalScript() = default;

ModalScript& ModalScript::Then(Answer answer)
{
    answers_.push_back(std::move(answer));
    return *this;
}

void ModalScript::Poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) {
        return;
    }
    // Tells nested modal loops apart. With a file dialog running at level 1, its "replace?" box
    // runs at level 2; after a no, the dialog is on top again but the level stays 2 until the
    // box's loop has returned. At level 1 the dialog may take its next answer.
    const int level = QThread::currentThread()->loopLevel();
    if (modal->property(kSeenProperty).toBool()) {
        if (modal == current_) {
            // The time counts from when the answer was queued, and starts anew when the window is
            // answered again.
            if (answered_at_.msecsTo(QDateTime::currentDateTime()) > kStuckMilliseconds) {
                ADD_FAILURE() << "modal window still open after its answer: " << modal->windowTitle().toStdString();
                Dismiss(modal);
            }
            return;
        }
        // Another modal window came up over this one and was answered. Only
        // once that one's event loop has ended is this one waiting again;
        // until then it may be on its way out after all.
        if (level > modal->property(kLevelProperty).toInt()) {
            return;
        }
    }
    // Marked before the answer runs, or the next poll, 5 ms later, could take the same window for
    // a new one and use up another answer.
    modal->setProperty(kSeenProperty, true);
    modal->setProperty(kLevelProperty, level);
    current_ = modal;
    answered_at_ = QDateTime::currentDateTime();
    // Recorded before the answer changes anything. A dialog that comes back after a refused
    // question gets a second entry, and so the entries follow the order of the answers.
    seen_.push_back(Describe(modal));
    if (answers_.empty()) {
        ADD_FAILURE() << "unexpected modal window: " << modal->windowTitle().toStdString() << " "
                      << seen_.back().text.toStdString();
        Dismiss(modal);
        return;
    }
    // Answered from its own timer event: a question the answer brings up
    // (a file dialog's "replace?") runs a loop of its own, and this poll's
    // timer does not fire again while its own event is still being handled.
    QTimer::singleShot(0, modal, [answer = std::move(answers_.front()), modal = QPointer<QWidget>(modal)] {
        if (modal != nullptr) {
            answer(modal);
        }
    });
    // Queuing returns at once, so this runs before the answer does. The entry was moved into the
    // queued call and has nothing left to give; an answer that opens another window finds the
    // following one at the front.
    answers_.pop_front();
}

// The filter is changed with arrow keys, as a user would, and the path is then put into the name
// field in one piece. A negative filter_index leaves the dialog's own filter selected.
ModalScript::Answer ChooseFile(const QString& path, int filter_index)
{
    return [path, filter_index](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << "expected a file dialog, got " << modal->windowTitle().toStdString();
        if (filter_index >= 0) {
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            ASSERT_NE(types, nullptr);
            // Keeps the loops below finite: with three filters and an index of 3, the Down key
            // would stop at 2 and the first loop would go on for good.
            ASSERT_LT(filter_index, types->count());
            while (types->currentIndex() < filter_index) {
                QTest::keyClick(types, Qt::Key_Down);
            }
            while (types->currentIndex() > filter_index) {
                QTest::keyClick(types, Qt::Key_Up);
            }
        }
        QLineEdit* edit = FocusNameField(dialog);
        ASSERT_NE(edit, nullptr);
        edit->setText(path);
        Press(DialogButton(dialog, QDialogButtonBox::AcceptRole));
    };
}

ModalScript::Answer TypeFileName(const QString& typed)
{
    return [typed](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        QLineEdit* edit = FocusNameField(dialog);
        ASSERT_NE(edit, nullptr);
        // The keys then arrive one at a time in an empty field, so the dialog sees the name grow
        // as it does under a user's hands.
        edit->clear();
        QTest::keyClicks(edit, typed);
        Press(DialogButton(dialog, QDialogButtonBox::AcceptRole));
    };
}

ModalScript::Answer CancelDialog()
{
    return [](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        Press(DialogButton(dialog, QDialogButtonBox::RejectRole));
    };
}

ModalScript::Answer PressEnter()
{
    return [](QWidget* modal) {
        QWidget* target = modal;
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            // The name in the field is left as the dialog offers it, which lets a test check what
            // a quick Enter would choose.
            target = FocusNameField(dialog);
            ASSERT_NE(target, nullptr);
        }
        QTest::keyClick(target, Qt::Key_Return);
    };
}

ModalScript::Answer PressButton(QMessageBox::StandardButton which)
{
    return [which](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr) << "expected a message box, got " << modal->windowTitle().toStdString();
        // button() gives null when the box lacks that button; the cast passes the null on, and
        // Press() reports it.
        Press(qobject_cast<QPushButton*>(box->button(which)));
    };
}

ModalScript::Answer PressOk()
{
    return PressButton(QMessageBox::Ok);
}

int TitleBarNeeds(const QString& caption)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const QFontMetrics metrics(font);
    // A caption 100 pixels wide in a font 20 pixels high needs 100 + 4 * 20 = 180 pixels.
    return metrics.horizontalAdvance(caption) + 4 * metrics.height();
}

bool WaitFor(const std::function<bool()>& done, int milliseconds)
{
    // False means the time ran out with the condition still unmet; callers that depend on it have
    // to check.
    return QTest::qWaitFor(done, milliseconds);
}

} // namespace zererod::ui_kit::testing
