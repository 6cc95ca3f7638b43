#include "ui_kit/file_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>

namespace zererod::ui_kit {

TOpenDialog::TOpenDialog(QWidget* owner) : QObject(owner), owner_(owner) {}

bool TOpenDialog::Execute()
{
    QFileDialog dialog(owner_ != nullptr ? owner_->window() : nullptr);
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
