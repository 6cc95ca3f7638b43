#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QFileDialog;
class QWidget;

namespace zererod::ui_kit {

// The dialog for choosing a file to open. Its properties survive between
// runs: the next Execute() starts with the last file and filter chosen.
class TOpenDialog : public QObject {
    Q_OBJECT

public:
    explicit TOpenDialog(QWidget* owner);

    // The full path of the last file chosen; empty before the first choice.
    QString FileName;
    // Choices as "Description|pattern;pattern|Description|pattern...".
    QString Filter;
    // 1-based index of the selected choice in Filter.
    int FilterIndex = 1;
    // Added, with a dot, to a typed name that has no extension.
    QString DefaultExt;

    // Shows the dialog and waits; true when the user chose a file, which need
    // not exist. Cancelling changes nothing.
    bool Execute();

protected:
    virtual void Prepare(QFileDialog& dialog) const;
    // Whether `file_name`, chosen in the dialog, is taken at once, without
    // the dialog's question about replacing it.
    virtual bool TakenWithoutQuestion(const QString& file_name) const;

private:
    QWidget* owner_;
};

// The dialog for choosing a file to save to. Choosing an existing file asks
// first whether to replace it (the dialog's usual question); answered no, the
// dialog stays open for another choice or Cancel.
class TSaveDialog : public TOpenDialog {
    Q_OBJECT

public:
    using TOpenDialog::TOpenDialog;

    // A name its owner refuses whatever the answer (the file it reads from):
    // taken without the question, so that the refusal is all the user sees.
    std::function<bool(const QString& FileName)> Refused;

protected:
    void Prepare(QFileDialog& dialog) const override;
    bool TakenWithoutQuestion(const QString& file_name) const override;
};

// Filter, in the "Description|patterns" form, as Qt name filters: one
// "Description (patterns)" per choice, patterns separated by spaces, "*.*"
// meaning every file as it does on Windows.
QStringList QtNameFilters(const QString& filter);

} // namespace zererod::ui_kit
