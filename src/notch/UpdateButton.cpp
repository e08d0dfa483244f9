/*
 * Keeps a small capsule in step with the updater's waiting release. The constructor lays out the
 * symbol and the title, then calls refresh, and later each availableChanged signal calls refresh
 * again. That reads version() once and derives visibility, title and tooltip from it, so the three
 * cannot disagree.
 */
#include "notch/UpdateButton.h"

#include "notch/UpdateNotice.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

UpdateButton::UpdateButton(UpdateNotice* updater, QWidget* parent)
    : PlainButton(parent)
    , m_updater(updater)
{
    setShape(Fill::Shape::capsule);
    auto* row = Stack::h(this, 4);
    Stack::pad(row, 7, 4, 7, 4);
    row->addWidget(
        new SymbolView(QStringLiteral("arrow.up.circle.fill"), 11, Palette::green(), Symbol::Weight::semibold), 0,
        Qt::AlignVCenter);
    m_title = new Text;
    m_title->setFont(Fonts::system(11, Fonts::Weight::semibold));
    m_title->setColor(Palette::green());
    m_title->setFixedToNaturalSize(true);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    QColor normal = Palette::green();
    normal.setAlphaF(0.13f);
    QColor hovered = Palette::green();
    hovered.setAlphaF(0.22f);
    setHoverFill(normal, hovered);
    setAction([this] {
        if (m_updater)
            m_updater->checkNow();
    });
    if (m_updater)
        connect(m_updater, &UpdateNotice::availableChanged, this, &UpdateButton::refresh);
    refresh();
}

QString UpdateButton::version() const
{
    // Empty stands for no updater as well as no waiting release, so refresh has one case to test.
    // The pointer is a QPointer and turns null when the updater is destroyed, hence the check here
    // and at the click.
    return m_updater && m_updater->available() ? *m_updater->available() : QString();
}

QString UpdateButton::helpText(const QString& version)
{
    // The click opens the release's page; nothing is installed from here.
    return QStringLiteral("Quorbel ") + version + QStringLiteral(" is available. Click to see what's new and get it.");
}

void UpdateButton::refresh()
{
    const QString v = version();
    // Never shown on its own as a window before it has a place in the tab row.
    if (parentWidget() || v.isEmpty())
        setVisible(!v.isEmpty());
    m_title->setText(v);
    setToolTip(v.isEmpty() ? QString() : helpText(v));
}
