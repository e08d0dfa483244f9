/*
 * Builds the rows of the settings: switch rows, labelled rows and the screenshot folder's
 * pull-down. The rows keep no copy of the setting they show. A switch row asks its read function
 * for the value, hands a flip to its write function and then reads again. The folder row sends a
 * choice to the screenshot model and redraws when the model signals a change. The small builders
 * at the top give both kinds of row the same symbol column and title style.
 */
#include "app/SettingsRows.h"

#include "desk/Screenshots.h"
#include "platform/Words.h"
#include "platform/Workspace.h"
#include "ui/Fill.h"
#include "ui/FolderDialog.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// Wider than the symbol and the same for each row, so that titles line up whatever the width of
// their symbol.
constexpr int kSymbolFrame = 20;
constexpr double kSymbolSize = 13;

QWidget* symbolFrame(const QString& name, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setFixedWidth(kSymbolFrame);
    auto* l = Stack::h(box, 0);
    l->addWidget(
        new SymbolView(name, kSymbolSize, SystemColor::secondary(), Symbol::Weight::regular, box), 0, Qt::AlignCenter);
    return box;
}

Text* bodyText(const QString& text, QWidget* parent)
{
    auto* t = new Text(text, parent);
    t->setFont(Fonts::system(13));
    t->setColor(SystemColor::primary());
    return t;
}

} // namespace

Text* makeSectionTitle(const QString& title, QWidget* parent)
{
    auto* t = new Text(title.toUpper(), parent);
    t->setFont(Fonts::system(10, Fonts::Weight::semibold));
    t->setColor(SystemColor::tertiary());
    t->setContentsMargins(0, 5, 0, 0);
    return t;
}

// The row becomes the parent of `control`, so the control is deleted along with it and the caller
// must not delete it afterwards.
QWidget* makeLabeledRow(const QString& title, const QString& systemImage, QWidget* control, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(title);
    auto* l = Stack::h(row, 8);
    l->addWidget(symbolFrame(systemImage, row), 0, Qt::AlignVCenter);
    l->addWidget(bodyText(title, row), 0, Qt::AlignVCenter);
    Stack::addFlexible(l);
    control->setParent(row);
    l->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

OptionRow::OptionRow(const QString& title, const QString& systemImage, const std::optional<QString>& help,
    std::function<bool()> read, std::function<void(bool)> write, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_read(std::move(read))
    , m_write(std::move(write))
{
    setObjectName(title);
    auto* l = Stack::h(this, 8);
    l->addWidget(symbolFrame(systemImage, this), 0, Qt::AlignVCenter);
    auto* text = bodyText(title, this);
    text->setLineLimit(1);
    l->addWidget(text, 1, Qt::AlignVCenter);
    Stack::addFlexible(l, 0);
    m_switch = new ToggleSwitch(this);
    m_switch->setAccessibleName(title);
    l->addWidget(m_switch, 0, Qt::AlignVCenter);
    setToolTip(help.value_or(QString()));
    // The switch shows the model's value again after every flip: a write the
    // model refuses (the login item) snaps back by itself.
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) {
        m_write(on);
        refresh();
    });
    // Runs `read` during construction, so the function must be set and whatever it reads must
    // already exist. It also has to come after the switch is made.
    refresh();
}

void OptionRow::refresh()
{
    // `m_write` hangs on `clicked`, which `setChecked` doesn't emit. The block also keeps
    // `toggled` quiet, so listeners on the switch don't take a refresh for a user's flip.
    const QSignalBlocker block(m_switch);
    m_switch->setChecked(m_read());
}

void OptionRow::mousePressEvent(QMouseEvent* event)
{
    // Taking the left press here keeps it from passing on to the parent widget; other buttons get
    // the default handling.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void OptionRow::mouseReleaseEvent(QMouseEvent* event)
{
    // The title is part of the control, as with a labelled switch.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // Going through `click()` gives the title the same path as the switch itself: `clicked`,
        // then `m_write`, then `refresh`. A release outside the row does not get here, so dragging
        // off cancels the flip.
        m_switch->click();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// `screenshots` may be null: the row then shows "Default folder" and its menu items change
// nothing. `workspace` is kept by reference and must outlive the row.
ScreenshotFolderRow::ScreenshotFolderRow(
    Screenshots* screenshots, Workspace& workspace, Chooser chooser, QWidget* parent)
    : QWidget(parent)
    , m_screenshots(screenshots)
    , m_workspace(workspace)
    , m_chooser(std::move(chooser))
{
    setObjectName(QStringLiteral("Save to"));
    auto* l = Stack::h(this, 8);
    l->addWidget(symbolFrame(QStringLiteral("folder"), this), 0, Qt::AlignVCenter);
    l->addWidget(bodyText(QStringLiteral("Save to"), this), 0, Qt::AlignVCenter);
    Stack::addFlexible(l);

    m_button = new PlainButton(this, PlainButton::HoverSource::widget);
    m_button->setShape(Fill::Shape::rounded);
    m_button->setCornerRadius(4);
    m_button->setHoverFill(Qt::transparent, SystemColor::white(0.10));
    m_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* bl = Stack::h(m_button, 3);
    Stack::pad(bl, 4, 1, 2, 1);
    m_title = new Text(QString(), m_button);
    m_title->setFont(Fonts::system(11));
    m_title->setColor(SystemColor::primary());
    m_title->setFixedToNaturalSize(true);
    bl->addWidget(m_title, 0, Qt::AlignVCenter);
    auto* chevron = new Text(QStringLiteral("▾"), m_button);
    chevron->setFont(Fonts::system(9));
    chevron->setColor(SystemColor::secondary());
    chevron->setFixedToNaturalSize(true);
    bl->addWidget(chevron, 0, Qt::AlignVCenter);
    l->addWidget(m_button, 0, Qt::AlignVCenter);

    // The items stay put (an item may be what triggered the change); only
    // "Show in file manager" comes and goes with the folder.
    m_menu = new QMenu(this);
    m_menu->addAction(QStringLiteral("Choose…"), this, &ScreenshotFolderRow::choose);
    m_menu->addAction(QStringLiteral("Default folder"), this, [this] {
        // Back to the desktop's own default rather than a stored copy of its path.
        if (m_screenshots)
            m_screenshots->setFolder(std::nullopt);
    });
    // The folder is looked up when the item is triggered, so it is the current one even if it
    // changed after the menu was built.
    m_reveal = m_menu->addAction(QStringLiteral("Show in file manager"), this, [this] {
        if (m_screenshots && m_screenshots->watchedFolder())
            m_workspace.reveal(m_screenshots->watchedFolder()->toLocalFile());
    });
    // `popup` returns at once instead of waiting for a choice. The point (0, height) puts the
    // menu's corner at the button's lower left, just beneath it.
    m_button->setAction([this] { m_menu->popup(m_button->mapToGlobal(QPoint(0, m_button->height()))); });

    if (m_screenshots)
        connect(m_screenshots, &Screenshots::watchedFolderChanged, this, &ScreenshotFolderRow::refresh);
    // Must stay last: it uses the title, the button and the reveal item made above.
    refresh();
}

QString ScreenshotFolderRow::abbreviatedPath(const QString& path)
{
    return Words::homeAbbreviated(path);
}

QString ScreenshotFolderRow::menuTitle() const
{
    return m_title->text();
}

void ScreenshotFolderRow::refresh()
{
    const std::optional<QUrl> folder = m_screenshots ? m_screenshots->watchedFolder() : std::nullopt;
    QString title = QStringLiteral("Default folder");
    if (folder) {
        const QString path = folder->toLocalFile();
        const QString name = QFileInfo(path).fileName();
        // "/home/me/Pictures/Shots" gives "Shots". A path ending in a slash, such as "/", has an
        // empty file name, so the whole path is shown instead.
        title = name.isEmpty() ? path : name;
    }
    m_title->setText(title);
    // The button has a fixed size policy, so its width comes from its size hint; the layout has to
    // be told that the new title may have changed it.
    m_button->updateGeometry();
    setToolTip(folder ? QStringLiteral("Screenshots save to ") + abbreviatedPath(folder->toLocalFile())
                + QStringLiteral(", with the desktop's screenshot key too")
                      : QString());

    m_reveal->setVisible(folder.has_value());
}

// Leaves out hidden items: without a folder there are two, with one there are three.
QList<QAction*> ScreenshotFolderRow::menuItems() const
{
    QList<QAction*> items;
    for (QAction* a : m_menu->actions()) {
        if (a->isVisible())
            items << a;
    }
    return items;
}

void ScreenshotFolderRow::choose()
{
    if (!m_chooser || !m_screenshots)
        return;
    // An empty result means the user cancelled, and the folder stays as it was. The title isn't
    // set here; it follows when the model emits `watchedFolderChanged`.
    const std::optional<QUrl> chosen = m_chooser(m_screenshots->watchedFolder());
    if (chosen && chosen->isValid())
        m_screenshots->setFolder(chosen);
}

// With no start folder, or one whose URL isn't a local file, the dialog starts at the home folder.
std::optional<QUrl> ScreenshotFolderRow::runFolderDialog(const std::optional<QUrl>& start)
{
    // A folder not made yet opens at the nearest one above it.
    return FolderDialog::choose(nullptr, QStringLiteral("Choose where screenshots are saved"),
        QStringLiteral("Save here"), start && start->isLocalFile() ? start->toLocalFile() : QDir::homePath());
}
