#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ui_kit/form.h"

class QMenu;
class QWidget;

namespace zererod::ui_kit {

// The application object: owns the forms, runs the message loop until the
// main form closes, keeps the long hint of the control under the pointer and
// shows message boxes and exceptions. There is one, reached as `Application`.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The long hint of the control under the pointer, or of the highlighted
    // item while a menu is open (empty where there is none and outside the
    // program's windows).
    // OnHint is called each time it changes, and only then.
    const QString& Hint() const { return hint_; }
    void SetHint(const QString& hint);
    std::function<void(QObject* Sender)> OnHint;

    // Caption of the exception box: the executable's name without folder and
    // extension.
    QString Title;

    // Creates a form owned by the application and then runs its OnCreate; the
    // first form created is the main form.
    template <class Form>
    void CreateForm(Form*& reference);
    TForm* MainForm() const { return main_form_; }

    // Shows the main form and runs the message loop until it closes.
    void Run();
    // Asks the message loop to end once control is back in it.
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Destroys every form, with the hint handler they installed, so that a new
    // main form can be created.
    void DestroyForms();

    // Message box flags and answers; other flag bits are not understood.
    static constexpr int kMbOk = 0x00;
    static constexpr int kMbYesNo = 0x04;
    static constexpr int kMbIconStop = 0x10;
    static constexpr int kMbIconQuestion = 0x20;
    static constexpr int kMbIconWarning = 0x30;
    static constexpr int kMbIconInformation = 0x40;
    static constexpr int kMbDefButton2 = 0x100;
    static constexpr int kIdOk = 1;
    static constexpr int kIdYes = 6;
    static constexpr int kIdNo = 7;
    // A box that holds every window of the program until it is dismissed:
    // one OK button (kIdOk), or with kMbYesNo a Yes and a No button (kIdYes
    // or kIdNo; closed otherwise, kIdNo), the first the default unless
    // kMbDefButton2. A kMbIcon flag adds its icon.
    int MessageBox(const QString& Text, const QString& Caption, int Flags);

    // The exception box: the message with a full stop, under Title, with the
    // stop icon.
    void ShowException(const std::exception& E);

    // Runs an event handler; an exception of the std::exception family that
    // escapes it is shown and the program goes on. Handlers run through this
    // so that no exception unwinds through Qt's own code.
    template <class Handler>
    void Dispatch(Handler&& handler);

    bool notify(QObject* receiver, QEvent* event) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Adopt(std::unique_ptr<TForm> form);
    void HintFromPointer(QWidget* receiver, QPointF position);
    // Sets the Hint to the long hint of each item `menu` highlights.
    void FollowItemHints(QMenu* menu);

    QString hint_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* main_form_ = nullptr;
    bool terminated_ = false;
};

extern TApplication* Application;

// The text the exception box shows for `message`: a full stop is added when
// the message is not empty and its last character sorts after ".".
QString WithFullStop(const QString& message);

// Start-up: `create_forms` builds the windows, then the message loop runs
// until the main form closes. An exception of the std::exception family
// escaping either is shown and ends the program; returns the exit status.
int RunApplication(const std::function<void()>& create_forms);

// Connects `signal` of `sender` to `handler`, run through Dispatch.
template <class Sender, class Signal, class Handler>
void ConnectHandler(Sender* sender, Signal signal, QObject* context, Handler handler)
{
    QObject::connect(sender, signal, context, [handler = std::move(handler)]() { Application->Dispatch(handler); });
}

template <class Form>
void TApplication::CreateForm(Form*& reference)
{
    auto form = std::make_unique<Form>();
    reference = form.get();
    Adopt(std::move(form));
    reference->AfterConstruction();
}

template <class Handler>
void TApplication::Dispatch(Handler&& handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception& E) {
        ShowException(E);
    }
}

} // namespace zererod::ui_kit
