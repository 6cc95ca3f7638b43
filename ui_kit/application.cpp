#include "ui_kit/application.h"

#include <QEnterEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWidget>

#include <cstdlib>
#include <stdexcept>

#include "ui_kit/hints.h"
#include "ui_kit/window_frame.h"

namespace zererod::ui_kit {

TApplication* Application = nullptr;

namespace {

QString ExecutableTitle(int argc, char** argv)
{
    const QString path = argc > 0 && argv[0] != nullptr && argv[0][0] != '\0'
                             ? QString::fromLocal8Bit(argv[0])
                             : QCoreApplication::applicationFilePath();
    return QFileInfo(path).completeBaseName();
}

// A message box sizes itself to its text and buttons, and Qt's own allowance
// for the caption is too small for a window manager's title bar: a short
// message would show "Error Message" cut short. A strut across the box's
// layout makes it at least as wide as its caption needs.
void KeepCaptionWhole(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) {
        return;
    }
    const QMargins margins = grid->contentsMargins();
    const int width = CaptionWidth(box.windowTitle()) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    if (Application != nullptr) {
        throw std::logic_error("There can be only one application object");
    }
    Application = this;
    Title = ExecutableTitle(argc, argv);
    // The program ends when its main form closes, not when the last window of
    // any kind (a dialog, a message box) goes away.
    setQuitOnLastWindowClosed(false);
    installEventFilter(this);
}

TApplication::~TApplication()
{
    DestroyForms();
    Application = nullptr;
}

void TApplication::SetHint(const QString& hint)
{
    if (hint == hint_) {
        return;
    }
    hint_ = hint;
    if (OnHint) {
        const auto handler = OnHint;
        Dispatch([&] { handler(this); });
    }
}

void TApplication::Adopt(std::unique_ptr<TForm> form)
{
    if (main_form_ == nullptr) {
        main_form_ = form.get();
    }
    forms_.push_back(std::move(form));
}

void TApplication::Run()
{
    if (main_form_ == nullptr) {
        return;
    }
    main_form_->show();
    if (!terminated_) {
        exec();
    }
}

void TApplication::Terminate()
{
    terminated_ = true;
    quit();
}

void TApplication::DestroyForms()
{
    OnHint = nullptr;
    hint_.clear();
    main_form_ = nullptr;
    terminated_ = false;
    forms_.clear();
}

int TApplication::MessageBox(const QString& Text, const QString& Caption, int Flags)
{
    QWidget* owner = activeWindow();
    if (owner == nullptr && main_form_ != nullptr && main_form_->isVisible()) {
        owner = main_form_;
    }
    QMessageBox box(owner);
    box.setWindowTitle(Caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(Text);
    switch (Flags & 0xF0) {
    case kMbIconStop: box.setIcon(QMessageBox::Critical); break;
    case kMbIconQuestion: box.setIcon(QMessageBox::Question); break;
    case kMbIconWarning: box.setIcon(QMessageBox::Warning); break;
    case kMbIconInformation: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    const bool yes_no = (Flags & 0x0F) == kMbYesNo;
    if (yes_no) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton((Flags & kMbDefButton2) != 0 ? QMessageBox::No : QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    box.setWindowModality(Qt::ApplicationModal);
    KeepCaptionWhole(box);
    box.exec();
    if (yes_no) {
        return box.clickedButton() == box.button(QMessageBox::Yes) ? kIdYes : kIdNo;
    }
    return kIdOk;
}

void TApplication::ShowException(const std::exception& E)
{
    MessageBox(WithFullStop(QString::fromUtf8(E.what())), Title, kMbOk | kMbIconStop);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // Handlers connected with ConnectHandler never get here with an
    // exception; this catches what other event code lets out.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& E) {
        ShowException(E);
        return false;
    }
}

bool TApplication::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Enter:
        if (auto* widget = qobject_cast<QWidget*>(watched)) {
            if (const auto* enter = dynamic_cast<const QEnterEvent*>(event)) {
                HintFromPointer(widget, enter->position());
            }
        }
        break;
    case QEvent::MouseMove:
        if (auto* widget = qobject_cast<QWidget*>(watched)) {
            HintFromPointer(widget, static_cast<const QMouseEvent*>(event)->position());
        }
        break;
    case QEvent::Leave:
        // Only a window's own leave means the pointer is over none of ours;
        // a child's leave is followed by the enter of what it moved onto.
        if (auto* widget = qobject_cast<QWidget*>(watched); widget != nullptr && widget->isWindow()) {
            SetHint({});
        }
        break;
    case QEvent::Show:
    case QEvent::Hide:
        // An open menu shows no hint until an item is highlighted, and none
        // is left behind when it closes.
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
            SetHint({});
            if (event->type() == QEvent::Show) {
                FollowItemHints(menu);
            }
        }
        break;
    default:
        break;
    }
    return QApplication::eventFilter(watched, event);
}

void TApplication::FollowItemHints(QMenu* menu)
{
    constexpr const char* kFollowed = "zererodItemHintsFollowed";
    if (menu->property(kFollowed).toBool()) {
        return;
    }
    menu->setProperty(kFollowed, true);
    // Highlighted by the pointer or the keyboard alike.
    connect(menu, &QMenu::hovered, this, [this](QAction* item) { SetHint(GetLongHint(GetHint(item))); });
}

void TApplication::HintFromPointer(QWidget* receiver, QPointF position)
{
    QWidget* window = receiver->window();
    const QPoint at = receiver->mapTo(window, position.toPoint());
    if (!window->rect().contains(at)) {
        // Dragged out of the window that holds the mouse.
        SetHint({});
        return;
    }
    QWidget* control = window->childAt(at);
    SetHint(GetLongHint(EffectiveHint(control != nullptr ? control : window)));
}

QString WithFullStop(const QString& message)
{
    if (!message.isEmpty() && message.back() > u'.') {
        return message + u'.';
    }
    return message;
}

int RunApplication(const std::function<void()>& create_forms)
{
    try {
        create_forms();
        Application->Run();
    } catch (const std::exception& E) {
        Application->ShowException(E);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}

} // namespace zererod::ui_kit
