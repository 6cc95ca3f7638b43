#pragma once

#include <QDateTime>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>
#include <ostream>
#include <vector>

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace zererod::ui_kit::testing {

// What a test saw of one modal window before answering it.
struct ModalSeen {
    enum class Kind { kFileDialog, kMessageBox, kOther };
    Kind kind = Kind::kOther;
    QString title;
    Qt::WindowModality modality = Qt::NonModal;
    // Message boxes.
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString default_button;
    int width = 0;
    // File dialogs.
    QFileDialog::AcceptMode accept_mode = QFileDialog::AcceptOpen;
    QFileDialog::FileMode file_mode = QFileDialog::AnyFile;
    QString name_field;
    QString directory;
    QStringList filters;
    QStringList shown_filters;
    int selected_filter = -1;  // 0-based, in the filter list
    QString default_suffix;
    bool confirms_overwrite = true;
};

// Answers the modal windows that a test's clicks open, in order, from a
// timer that runs inside their own event loops: on the real dialogs and boxes,
// as a user would. A modal window that is on top again after a question it
// asked was answered (a file dialog whose "replace?" got a no) takes the next
// answer too. A modal window with no answer left is a test failure and is
// closed, and so is one that stays open after its answer; nothing hangs.
class ModalScript : public QObject {
public:
    using Answer = std::function<void(QWidget* modal)>;

    ModalScript();
    ~ModalScript() override;

    ModalScript& Then(Answer answer);

    const std::vector<ModalSeen>& Seen() const { return seen_; }
    // Answers given but not yet used: modal windows that never came.
    std::size_t Unused() const { return answers_.size(); }

private:
    void Poll();

    QTimer timer_;
    std::deque<Answer> answers_;
    std::vector<ModalSeen> seen_;
    QPointer<QWidget> current_;
    QDateTime answered_at_;
};

// Answers: type `path` into a file dialog's name field (after choosing the
// filter `filter_index`, 0-based, when it is not negative) and press its
// Open or Save button; press Cancel; press Enter in whatever has the focus
// (the name field of a file dialog, the default button of a box); press one
// of a message box's buttons.
ModalScript::Answer ChooseFile(const QString& path, int filter_index = -1);
ModalScript::Answer TypeFileName(const QString& typed);
ModalScript::Answer CancelDialog();
ModalScript::Answer PressEnter();
ModalScript::Answer PressButton(QMessageBox::StandardButton which);
ModalScript::Answer PressOk();

// The width a window needs for a title bar that shows `caption` whole: the
// caption in the platform's bold title font, and beside it at least a window
// icon and three buttons, each about a line of that font wide.
int TitleBarNeeds(const QString& caption);

// Waits, processing events, until `done` or the time is up.
bool WaitFor(const std::function<bool()>& done, int milliseconds = 3000);

} // namespace zererod::ui_kit::testing
