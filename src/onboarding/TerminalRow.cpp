#include "onboarding/TerminalRow.h"

#include "platform/Dispatch.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"

#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>

#include <utility>

TerminalRow::Content TerminalRow::content(const TerminalApp& app, Permission permission, bool asking)
{
    Content c {QStringLiteral("checkmark.circle.fill"), true, Trailing::none, {}, true, {}, {}};
    if (!app.needsAutomation)
        return c;
    if (permission == Permission::notNeeded) {
        c.trailing = Trailing::notNeeded;
        c.label = QStringLiteral("Not needed on Linux");
        c.help = QStringLiteral("Linux has no Automation permission: Quorbel reaches ") + app.name
            + QStringLiteral(" without asking.");
        return c;
    }
    if (permission != Permission::allowed) {
        c.icon = QStringLiteral("circle.dashed");
        c.iconGreen = false;
    }
    switch (permission) {
    case Permission::allowed:
        c.trailing = Trailing::allowed;
        c.label = QStringLiteral("Allowed");
        break;
    case Permission::denied:
        c.trailing = Trailing::openSettings;
        c.buttonTitle = QStringLiteral("Turn on in Settings");
        c.help = QStringLiteral("macOS was told no. Turn on ") + app.name
            + QStringLiteral(" under Quorbel in Privacy & Security → Automation.");
        break;
    case Permission::notAsked:
    case Permission::unknown:
    case Permission::notNeeded:
        c.trailing = Trailing::allow;
        c.buttonTitle = asking ? QStringLiteral("Asking…") : QStringLiteral("Allow");
        c.buttonEnabled = !asking;
        c.help = QStringLiteral("Lets Quorbel open a session's own tab in ") + app.name
            + QStringLiteral(". macOS asks you once.");
        break;
    }
    return c;
}

TerminalRow::TerminalRow(TerminalApp app, QWidget* parent)
    : TerminalRow(std::move(app), Services {}, parent)
{
}

TerminalRow::TerminalRow(TerminalApp app, Services services, QWidget* parent)
    : QWidget(parent)
    , m_app(std::move(app))
    , m_services(std::move(services))
{
    if (!m_services.gate)
        m_permission = Permission::notNeeded;
    auto* row = Stack::h(this, 10);
    row->setAlignment(Qt::AlignVCenter);

    m_icon = new SymbolView(QStringLiteral("checkmark.circle.fill"), 16, SystemColor::green());
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    auto* column = new QWidget;
    auto* lines = Stack::v(column, 1);
    auto* name = new Text(m_app.name);
    name->setFont(Fonts::system(13, Fonts::Weight::medium));
    name->setColor(SystemColor::primary());
    auto* abilities = new Text(m_app.abilities);
    abilities->setFont(Fonts::system(11));
    abilities->setColor(SystemColor::secondary());
    abilities->setLineLimit(1);
    lines->addWidget(name, 0, Qt::AlignLeft);
    lines->addWidget(abilities, 0, Qt::AlignLeft);
    row->addWidget(column, 1, Qt::AlignVCenter);
    Stack::addFlexible(row);

    m_allowed = new QWidget;
    auto* allowed = Stack::h(m_allowed, 3);
    allowed->addWidget(new SymbolView(QStringLiteral("checkmark"), 11, SystemColor::green()), 0, Qt::AlignVCenter);
    m_allowedText = new Text(QStringLiteral("Allowed"));
    m_allowedText->setFont(Fonts::system(11));
    m_allowedText->setColor(SystemColor::green());
    m_allowedText->setFixedToNaturalSize(true);
    allowed->addWidget(m_allowedText, 0, Qt::AlignVCenter);
    row->addWidget(m_allowed, 0, Qt::AlignVCenter);

    m_button = new QPushButton;
    connect(m_button, &QPushButton::clicked, this, &TerminalRow::pressed);
    row->addWidget(m_button, 0, Qt::AlignVCenter);

    // Coming back to the application (from the system's settings, say) re-reads the state.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refresh();
    });
    apply();
}

void TerminalRow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        refresh();
    }
}

void TerminalRow::refresh()
{
    if (!m_app.needsAutomation || !m_services.gate || m_asking)
        return;
    QPointer<TerminalRow> guard(this);
    Dispatch::async(Dispatch::utility(), [guard, id = m_app.id, automation = m_services.automation] {
        const Permission result = automation(id, false);
        Dispatch::mainAsync([guard, result] {
            // A request started meanwhile has the newer answer.
            if (!guard || guard->m_asking)
                return;
            guard->m_permission = result;
            guard->apply();
        });
    });
}

void TerminalRow::pressed()
{
    if (m_permission == Permission::denied) {
        if (m_services.openSettings)
            m_services.openSettings(QUrl(TerminalApp::automationSettings()));
        return;
    }
    if (m_asking)
        return;
    m_asking = true;
    apply();
    QPointer<TerminalRow> guard(this);
    m_services.request(m_app, [guard](Permission result) {
        if (!guard)
            return;
        guard->m_asking = false;
        guard->m_permission = result;
        guard->apply();
    });
}

void TerminalRow::apply()
{
    const Content c = content(m_app, m_permission, m_asking);
    m_icon->setName(c.icon);
    m_icon->setColor(c.iconGreen ? SystemColor::green() : SystemColor::secondary());
    m_allowed->setVisible(c.trailing == Trailing::allowed || c.trailing == Trailing::notNeeded);
    m_allowedText->setText(c.label);
    m_allowedText->setColor(c.trailing == Trailing::allowed ? SystemColor::green() : SystemColor::secondary());
    m_allowed->setToolTip(c.trailing == Trailing::notNeeded ? c.help : QString());
    const bool hasButton = c.trailing == Trailing::openSettings || c.trailing == Trailing::allow;
    m_button->setVisible(hasButton);
    m_button->setText(c.buttonTitle);
    m_button->setEnabled(c.buttonEnabled);
    m_button->setToolTip(c.help);
}
