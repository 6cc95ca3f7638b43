// The window's layout: every component with its place, size, font, colour,
// caption and hint, and the wiring of events to handlers.

#include <QAction>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include "ui/main_form.h"
#include "ui_kit/application.h"
#include "ui_kit/glyph.h"
#include "ui_kit/hints.h"

// Qt's resource registration has to be named outside any namespace.
static void RegisterPictures()
{
    Q_INIT_RESOURCE(ui_resources);
}

namespace zererod::ui {

namespace {

constexpr int kClientWidth = 536;
constexpr int kClientHeight = 153;
constexpr int kStatusHeight = 19;

const QColor kGreen(0x00, 0x80, 0x00);
const QColor kNavy(0x00, 0x00, 0x80);

const char* const kFilter = "Hyper Text Markup Language (*.htm)|*.htm|"
                            "Hyper Text Markup Language (*.html)|*.html|"
                            "Text Files (*.txt)|*.txt|"
                            "All Files (*.*)|*.*";

// The window's own face where the system has it; a sans serif of close
// metrics otherwise.
QFont FormFont(int pixel_height, bool bold = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixel_height);
    font.setBold(bold);
    return font;
}

void SetTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// A label sizes itself to its caption: at least the listed size, and more
// where the font on this system is wider, so that no caption is cut.
QLabel* NewLabel(QWidget* parent, const QString& caption, const QRect& place, const QFont& font,
                 const QColor& colour)
{
    auto* label = new QLabel(caption, parent);
    label->setFont(font);
    SetTextColour(label, colour);
    label->setGeometry(place);
    label->resize(label->size().expandedTo(label->sizeHint()));
    return label;
}

// `glyph` names the picture in the resources: glyph.bmp, 16 × 16, and its
// finer twin glyph-32.bmp for screens with two or more device pixels to the
// pixel.
QToolButton* NewSpeedButton(QWidget* parent, const QPoint& place, const QString& glyph, const QString& hint)
{
    auto* button = new QToolButton(parent);
    button->setGeometry(QRect(place, QSize(25, 25)));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    const QString pictures = QStringLiteral(":/zererod/") + glyph;
    button->setIcon(ui_kit::LoadGlyph({pictures + QStringLiteral(".bmp"), pictures + QStringLiteral("-32.bmp")}));
    button->setIconSize(QSize(16, 16));
    ui_kit::SetHint(button, hint);
    return button;
}

} // namespace

void TForm1::CreateComponents()
{
    RegisterPictures();

    setWindowTitle(QStringLiteral("Zererod"));
    setWindowIcon(QIcon(QStringLiteral(":/zererod/zererod.png")));
    setFont(FormFont(11));
    auto* client = new QWidget(this);
    setCentralWidget(client);

    MainMenu1 = menuBar();
    File1 = MainMenu1->addMenu(QStringLiteral("File"));
    Open1 = File1->addAction(QStringLiteral("Open"));
    Saveas1 = File1->addAction(QStringLiteral("Save as..."));
    Exit1 = File1->addAction(QStringLiteral("Exit"));
    Options1 = MainMenu1->addMenu(QStringLiteral("Options"));
    Webpagemode1 = Options1->addAction(QStringLiteral("Web page mode"));
    Webpagemode1->setCheckable(true);
    ui_kit::SetHint(Webpagemode1, QStringLiteral("Web page mode|Convert for browsers: declare Windows-874 and keep "
                                                 "every character"));

    // Not laid out: it keeps its place and size whatever the window's size.
    Panel1 = new QFrame(client);
    Panel1->setGeometry(0, 0, 529, 41);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);

    OpenButton = NewSpeedButton(Panel1, {8, 8}, QStringLiteral("open"),
                                QStringLiteral("Open|Open html File"));
    ConvertButton = NewSpeedButton(Panel1, {32, 8}, QStringLiteral("convert"),
                                   QStringLiteral("Save as|Convert & Save as"));
    ExitButton = NewSpeedButton(Panel1, {56, 8}, QStringLiteral("exit"),
                                QStringLiteral("Exit|Exit Program"));

    Label1 = NewLabel(client, QStringLiteral("Program Convert Unicode to TIS Code"), {80, 56, 358, 24},
                      FormFont(19, true), kGreen);
    Label2 = NewLabel(client, QStringLiteral("by the Zererod project"), {416, 96, 112, 14}, FormFont(11), kNavy);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setFixedHeight(kStatusHeight);
    StatusBar1->setSizeGripEnabled(true);
    setStatusBar(StatusBar1);
    ProgressBar1 = new QProgressBar(StatusBar1);
    ProgressBar1->setFormat(QStringLiteral("Converting %p%"));
    ProgressBar1->setMaximumHeight(kStatusHeight - 4);
    ProgressBar1->setFixedWidth(160);
    StatusBar1->addPermanentWidget(ProgressBar1);
    ProgressBar1->hide();
    ProgressTimer1 = new QTimer(this);
    ProgressTimer1->setInterval(100);

    OpenDialog1 = new ui_kit::TOpenDialog(this);
    OpenDialog1->Filter = QString::fromLatin1(kFilter);
    SaveDialog1 = new ui_kit::TSaveDialog(this);
    SaveDialog1->Filter = QString::fromLatin1(kFilter);
    SaveDialog1->DefaultExt = QStringLiteral("htm");

    using ui_kit::ConnectHandler;
    ConnectHandler(OpenButton, &QToolButton::clicked, this, [this] { OpenButtonClick(OpenButton); });
    ConnectHandler(ConvertButton, &QToolButton::clicked, this, [this] { ConvertButtonClick(ConvertButton); });
    ConnectHandler(ExitButton, &QToolButton::clicked, this, [this] { ExitButtonClick(ExitButton); });
    ConnectHandler(Open1, &QAction::triggered, this, [this] { Open1Click(Open1); });
    ConnectHandler(Saveas1, &QAction::triggered, this, [this] { Saveas1Click(Saveas1); });
    ConnectHandler(Exit1, &QAction::triggered, this, [this] { Exit1Click(Exit1); });
    ConnectHandler(Webpagemode1, &QAction::triggered, this, [this] { Webpagemode1Click(Webpagemode1); });
    ConnectHandler(ProgressTimer1, &QTimer::timeout, this, [this] { ProgressTimer1Timer(ProgressTimer1); });

    resize(kClientWidth, MainMenu1->sizeHint().height() + kClientHeight);
    move(206, 109);
}

} // namespace zererod::ui
