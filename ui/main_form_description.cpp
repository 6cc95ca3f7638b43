// The window's layout as the form table (ui_core/form_table.h, shared with
// the Win32 window) describes it, and the wiring of events to handlers.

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
#include "ui_core/form_table.h"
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

namespace table = ui_core;

QString FromTable(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QColor ColourOf(const table::Colour& colour)
{
    return {colour.red, colour.green, colour.blue};
}

QRect RectOf(const table::Rect& rect)
{
    return {rect.x, rect.y, rect.width, rect.height};
}

// The window's own face where the system has it; a sans serif of close
// metrics otherwise.
QFont FormFont(const table::Font& description)
{
    QFont font;
    QStringList families;
    for (const std::string_view family : table::kFontFamilies) {
        families.append(FromTable(family));
    }
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(description.pixel_height);
    font.setBold(description.bold);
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
QLabel* NewLabel(QWidget* parent, const table::Label& description)
{
    auto* label = new QLabel(FromTable(description.caption), parent);
    label->setFont(FormFont(description.font));
    SetTextColour(label, ColourOf(description.colour));
    label->setGeometry(RectOf(description.place));
    label->resize(label->size().expandedTo(label->sizeHint()));
    return label;
}

// `glyph` names the picture in the resources: glyph.bmp, 16 × 16, and its
// finer twin glyph-32.bmp for screens with two or more device pixels to the
// pixel.
QToolButton* NewSpeedButton(QWidget* parent, const table::ToolButton& description)
{
    auto* button = new QToolButton(parent);
    button->setGeometry(QRect(QPoint(description.place.x, description.place.y),
                              QSize(table::kToolButtonSize, table::kToolButtonSize)));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    const QString pictures = QStringLiteral(":/zererod/") + FromTable(description.glyph);
    button->setIcon(ui_kit::LoadGlyph({pictures + QStringLiteral(".bmp"), pictures + QStringLiteral("-32.bmp")}));
    button->setIconSize(QSize(table::kGlyphSize, table::kGlyphSize));
    ui_kit::SetHint(button, FromTable(description.hint));
    return button;
}

} // namespace

void TForm1::CreateComponents()
{
    RegisterPictures();

    setWindowTitle(FromTable(table::kProgramName));
    setWindowIcon(QIcon(QStringLiteral(":/zererod/zererod.png")));
    setFont(FormFont(table::kFormFont));
    auto* client = new QWidget(this);
    setCentralWidget(client);

    // The menus and their items, in the table's order.
    MainMenu1 = menuBar();
    QMenu* menus[2] = {};
    for (std::size_t m = 0; m < table::kMenus.size(); ++m) {
        menus[m] = MainMenu1->addMenu(FromTable(table::kMenus[m].caption));
        for (const table::MenuItem& description : table::kMenus[m].items) {
            QAction* item = menus[m]->addAction(FromTable(description.caption));
            item->setCheckable(description.checkable);
            if (!description.hint.empty()) {
                ui_kit::SetHint(item, FromTable(description.hint));
            }
            switch (description.command) {
            case table::Command::kOpen: Open1 = item; break;
            case table::Command::kConvert: Saveas1 = item; break;
            case table::Command::kExit: Exit1 = item; break;
            case table::Command::kWebPageMode: Webpagemode1 = item; break;
            }
        }
    }
    File1 = menus[0];
    Options1 = menus[1];

    // Not laid out: it keeps its place and size whatever the window's size.
    Panel1 = new QFrame(client);
    Panel1->setGeometry(RectOf(table::kPanel));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);

    for (const table::ToolButton& description : table::kToolButtons) {
        QToolButton* button = NewSpeedButton(Panel1, description);
        switch (description.command) {
        case table::Command::kOpen: OpenButton = button; break;
        case table::Command::kConvert: ConvertButton = button; break;
        case table::Command::kExit: ExitButton = button; break;
        case table::Command::kWebPageMode: break;
        }
    }

    Label1 = NewLabel(client, table::kTitleLabel);
    Label2 = NewLabel(client, table::kProjectLabel);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setFixedHeight(table::kStatusHeight);
    StatusBar1->setSizeGripEnabled(true);
    setStatusBar(StatusBar1);
    ProgressBar1 = new QProgressBar(StatusBar1);
    ProgressBar1->setFormat(FromTable(table::kProgressFormat));
    ProgressBar1->setMaximumHeight(table::kStatusHeight - 4);
    ProgressBar1->setFixedWidth(table::kProgressWidth);
    StatusBar1->addPermanentWidget(ProgressBar1);
    ProgressBar1->hide();
    ProgressTimer1 = new QTimer(this);
    ProgressTimer1->setInterval(table::kProgressInterval);

    const QString filter = FromTable(table::kFileFilter);
    OpenDialog1 = new ui_kit::TOpenDialog(this);
    OpenDialog1->Filter = filter;
    SaveDialog1 = new ui_kit::TSaveDialog(this);
    SaveDialog1->Filter = filter;
    SaveDialog1->DefaultExt = FromTable(table::kDefaultExtension);

    using ui_kit::ConnectHandler;
    ConnectHandler(OpenButton, &QToolButton::clicked, this, [this] { OpenButtonClick(OpenButton); });
    ConnectHandler(ConvertButton, &QToolButton::clicked, this, [this] { ConvertButtonClick(ConvertButton); });
    ConnectHandler(ExitButton, &QToolButton::clicked, this, [this] { ExitButtonClick(ExitButton); });
    ConnectHandler(Open1, &QAction::triggered, this, [this] { Open1Click(Open1); });
    ConnectHandler(Saveas1, &QAction::triggered, this, [this] { Saveas1Click(Saveas1); });
    ConnectHandler(Exit1, &QAction::triggered, this, [this] { Exit1Click(Exit1); });
    ConnectHandler(Webpagemode1, &QAction::triggered, this, [this] { Webpagemode1Click(Webpagemode1); });
    ConnectHandler(ProgressTimer1, &QTimer::timeout, this, [this] { ProgressTimer1Timer(ProgressTimer1); });

    resize(table::kClientWidth, MainMenu1->sizeHint().height() + table::kClientHeight);
    move(table::kFormPlace.x, table::kFormPlace.y);
}

} // namespace zererod::ui
