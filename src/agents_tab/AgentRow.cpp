/*
 * Turns a session into one list row in two steps. content() first decides every text from the
 * session alone, and build() then lays those texts out as widgets. The constructor and
 * setSession() both run the two steps in that order, since build() reads only the stored session,
 * content and clock. A changed session replaces just the body widget inside the row, so the button
 * around it keeps its state.
 */
#include "agents_tab/AgentRow.h"

#include "agents_tab/StatusPill.h"
#include "platform/Words.h"
#include "sessions/AgentSession.h"
#include "ui/Fonts.h"
#include "ui/MinutesAgo.h"
#include "ui/Palette.h"
#include "ui/Stack.h"
#include "ui/Text.h"
#include "ui/ToolBadge.h"

#include <QFileInfo>

namespace {

const QString kDot = QStringLiteral(" \u00b7 ");

QString folderName(const QString& cwd)
{
    // Empty for a path that ends in a slash, as well as for an empty one; content() then leaves
    // the folder out, so no stray dot is shown.
    return QFileInfo(cwd).fileName();
}

} // namespace

QString AgentRow::cleanActivity(const QString& text)
{
    QString s = text;
    // Newlines go first and double spaces last, so gaps made by the earlier steps shrink too:
    // "a\n\nb" becomes two spaces and then "a b", and "a ** b" also ends as "a b".
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.remove(QStringLiteral("**"));
    s.remove(QLatin1Char('`'));
    // One left-to-right pass: three spaces become two.
    s.replace(QStringLiteral("  "), QStringLiteral(" "));
    return Words::trimmedBlanks(s);
}

AgentRow::Content AgentRow::content(const AgentSession& s)
{
    Content c;
    // The name stands in only for a title that is not set; a title set to an empty text is still
    // used.
    const QString name = s.title.value_or(s.name);
    QStringList identity {name};
    QStringList place;
    const QString folder = folderName(s.cwd);
    if (!folder.isEmpty()) {
        identity << folder;
        place << folder;
    }
    if (s.profile) {
        identity << *s.profile;
        place << *s.profile;
    }
    // A brief already held wins over a briefing under way, so the placeholder appears only while
    // there is no brief to show.
    if (s.brief) {
        c.headline = Content::Headline::brief;
        c.headlineText = *s.brief;
        // Set in this branch and the next but not in the plain one; build() dereferences it for
        // exactly these two headlines.
        c.identity = identity.join(kDot);
    } else if (s.briefing) {
        c.headline = Content::Headline::briefing;
        c.headlineText = QStringLiteral("Briefing\u2026");
        c.identity = identity.join(kDot);
    } else {
        c.headline = Content::Headline::plain;
        c.headlineText = name;
        c.place = place.join(kDot);
    }
    // A waiting session shows its summary even when it has a brief. Otherwise a brief brings its
    // own next step, and if that is missing the row has no activity line: the summary does not
    // stand in for it.
    const std::optional<QString> activity
        = (s.brief && s.status != AgentSession::Status::waiting) ? s.briefNext : s.summary;
    // One line of it is shown: a pasted log is cut before it is cleaned.
    if (activity)
        c.activity = cleanActivity(Words::shortened(*activity, 2 * Text::lineCharacters, 2 * Text::lineCharacters));
    c.activityIsWarning = s.status == AgentSession::Status::waiting;
    c.tooltip = s.tool == AgentSession::Tool::claude
        ? QStringLiteral("Click to peek & reply \u00b7 Ctrl-click to go to the terminal")
        : QStringLiteral("Click for details \u00b7 Ctrl-click to open in Codex");
    return c;
}

AgentRow::AgentRow(const AgentSession& session, std::function<void()> action, QWidget* parent, const Clock* clock)
    : PlainButton(parent)
    , m_session(session)
    , m_content(content(session))
    , m_clock(clock)
{
    setShape(Fill::Shape::rounded);
    setCornerRadius(8);
    setHoverFill(Qt::transparent, SystemColor::white(0.08));
    setAction(std::move(action));
    // The row needs its layout before build(), which adds the body to it.
    Stack::v(this, 0);
    build();
}

void AgentRow::setSession(const AgentSession& session)
{
    // The whole session is compared, not just the texts, because the badge, pill and age are drawn
    // from it directly.
    if (session == m_session)
        return;
    m_session = session;
    m_content = content(session);
    // Only the inside is made again: the row itself, its hover and an open
    // context menu stay.
    delete m_body;
    // Deleting the old body also took it out of the row's layout, and build() sets m_body again at
    // once.
    build();
}

void AgentRow::build()
{
    const AgentSession& session = m_session;
    setToolTip(m_content.tooltip);
    m_body = new QWidget(this);
    layout()->addWidget(m_body);

    auto* row = Stack::h(m_body, 10);
    Stack::pad(row, 8, 5, 8, 5);

    auto* badgeBox = new QWidget(m_body);
    auto* badgeColumn = Stack::v(badgeBox, 0);
    Stack::pad(badgeColumn, 0, 1, 0, 0);
    badgeColumn->addWidget(new ToolBadge(session.tool, 22, badgeBox));
    badgeColumn->addStretch();
    row->addWidget(badgeBox, 0, Qt::AlignTop);

    auto* textBox = new QWidget(m_body);
    auto* column = Stack::v(textBox, 1);
    const auto small = [&](const QString& text) {
        auto* t = new Text(text, textBox);
        t->setFont(Fonts::system(10));
        t->setColor(SystemColor::tertiary());
        return t;
    };
    if (m_content.headline == Content::Headline::plain) {
        auto* line = new QWidget(textBox);
        auto* h = Stack::h(line, 6);
        auto* title = new Text(m_content.headlineText, line);
        title->setFont(Fonts::system(12, Fonts::Weight::semibold));
        title->setObjectName(QStringLiteral("headline"));
        h->addWidget(title, 0, Qt::AlignVCenter);
        auto* placeText = small(m_content.place);
        // small() makes its text a child of textBox; this one belongs to the line beside the
        // title.
        placeText->setParent(line);
        placeText->setObjectName(QStringLiteral("place"));
        h->addWidget(placeText, 1, Qt::AlignVCenter);
        column->addWidget(line);
    } else {
        auto* head = new Text(m_content.headlineText, textBox);
        head->setObjectName(QStringLiteral("headline"));
        head->setFont(Fonts::system(12, Fonts::Weight::semibold));
        head->setLineLimit(2);
        head->setColor(
            m_content.headline == Content::Headline::brief ? SystemColor::primary() : SystemColor::tertiary());
        column->addWidget(head);
        auto* identity = small(*m_content.identity);
        identity->setObjectName(QStringLiteral("identity"));
        column->addWidget(identity);
    }
    if (m_content.activity) {
        auto* activity = new Text(*m_content.activity, textBox);
        activity->setObjectName(QStringLiteral("activity"));
        activity->setFont(Fonts::system(10.5));
        activity->setColor(m_content.activityIsWarning ? SystemColor::orange() : SystemColor::secondary());
        column->addWidget(activity);
    }
    row->addWidget(textBox, 1, Qt::AlignTop);
    // Tops the gap before the status up to at least 8: a row spacing of 6 would add 2, the 10 set
    // above adds 0.
    row->addSpacing(8 - row->spacing() > 0 ? 8 - row->spacing() : 0);

    auto* statusBox = new QWidget(m_body);
    auto* status = Stack::v(statusBox, 3);
    status->addWidget(new StatusPill(session.status, session.tool, statusBox), 0, Qt::AlignRight);
    auto* age = new MinutesAgo(session.updated, statusBox, m_clock);
    age->setObjectName(QStringLiteral("age"));
    age->setFont(Fonts::system(9, Fonts::Weight::regular, true));
    age->setColor(SystemColor::tertiary());
    age->setFixedToNaturalSize(true);
    status->addWidget(age, 0, Qt::AlignRight);
    row->addWidget(statusBox, 0, Qt::AlignTop);
    // A child added to a parent that is already on screen stays hidden until shown, which is the
    // case after setSession().
    m_body->show();
}
