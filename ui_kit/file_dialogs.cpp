#include "ui_kit/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "ui_kit/window_frame.h"

namespace zererod::ui_kit {

namespace {

// Qt's dialog opens at a size of its own, which on a small screen with two
// device pixels to the pixel runs past the bottom edge and hides the Cancel
// button; Qt's own placing may leave its frame a little over the edge too.
// The dialog is made to fit the screen's free area, less the room its frame
// takes (known from the owner's window, which has one like it), and put over
// the middle of the owner as far as the screen allows.
void FitOnScreen(QFileDialog& dialog, const QWidget* owner)
{
    const QWidget* window = owner != nullptr ? owner->window() : nullptr;
    const QScreen* screen = window != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = screen->availableGeometry();
    QSize frame_extra;
    if (window != nullptr && window->isVisible()) {
        frame_extra = window->frameGeometry().size() - window->size();
    }
    const QSize size = dialog.sizeHint().boundedTo(area.size() - frame_extra).expandedTo(dialog.minimumSizeHint());
    dialog.resize(size);
    QRect frame(QPoint(), size + frame_extra);
    frame.moveCenter(window != nullptr && window->isVisible() ? window->frameGeometry().center() : area.center());
    dialog.move(PlaceWithin(frame, area));
}

// Qt's dialog, which asks no question about replacing a name its owner
// takes without one.
class FileDialog : public QFileDialog {
public:
    FileDialog(QWidget* parent, std::function<bool(const QString&)> without_question)
        : QFileDialog(parent), without_question_(std::move(without_question))
    {
    }

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (chosen.size() != 1 || !without_question_(chosen.first())) {
            QFileDialog::accept();
            return;
        }
        const bool confirms = !testOption(DontConfirmOverwrite);
        setOption(DontConfirmOverwrite, true);
        QFileDialog::accept();
        setOption(DontConfirmOverwrite, !confirms);
    }

private:
    std::function<bool(const QString&)> without_question_;
};

} // namespace

TOpenDialog::TOpenDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

bool TOpenDialog::Execute()
{
    FileDialog dialog(owner_ != nullptr ? owner_->window() : nullptr,
                      [this](const QString& file_name) { return TakenWithoutQuestion(file_name); });
    // Qt's own dialog everywhere: the same behaviour on every desktop, and the
    // filter descriptions shown exactly as written.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (!DefaultExt.isEmpty()) {
        dialog.setDefaultSuffix(DefaultExt);
    }
    Prepare(dialog);

    const QStringList filters = QtNameFilters(Filter);
    dialog.setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size()) {
        dialog.selectNameFilter(filters.at(FilterIndex - 1));
    }
    if (!FileName.isEmpty()) {
        dialog.setDirectory(QFileInfo(FileName).absolutePath());
        dialog.selectFile(FileName);
    }

    FitOnScreen(dialog, owner_);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) {
        return false;
    }
    FileName = chosen.first();
    // Depending on the Qt version the dialog names the chosen filter in full
    // or by its description alone.
    const QString selected = dialog.selectedNameFilter().simplified();
    for (qsizetype i = 0; i < filters.size(); ++i) {
        const QString& full = filters.at(i);
        if (selected == full.simplified() || selected == full.left(full.lastIndexOf(u'(')).simplified()) {
            FilterIndex = static_cast<int>(i) + 1;
            break;
        }
    }
    return true;
}

void TOpenDialog::Prepare(QFileDialog& dialog) const
{
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
}

bool TOpenDialog::TakenWithoutQuestion(const QString& /*file_name*/) const
{
    return false;
}

bool TSaveDialog::TakenWithoutQuestion(const QString& file_name) const
{
    return Refused && Refused(file_name);
}

void TSaveDialog::Prepare(QFileDialog& dialog) const
{
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The name field offers the last name chosen, even one just refused: a
    // quick Enter must not replace a file without a word.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
}

QStringList QtNameFilters(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts.at(i + 1).split(u';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns) {
            pattern = pattern.trimmed();
            if (pattern == QLatin1String("*.*")) {
                pattern = QStringLiteral("*");
            }
        }
        // The description keeps its own wording; the dialog hides the pattern
        // list added after it.
        filters.append(parts.at(i) + QStringLiteral(" (") + patterns.join(u' ') + u')');
    }
    return filters;
}

} // namespace zererod::ui_kit
