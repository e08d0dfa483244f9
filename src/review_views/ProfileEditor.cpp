/*
 * Edits one reviewer profile and shows which repositories it reviews by default. The constructor
 * builds the rows from a working copy of the profile, then fills the parts that depend on loaded
 * or stored data. A field's handler copies the profile, alters the copy and passes it to change(),
 * which keeps it and updates the store. The repository defaults bypass the working copy: their
 * controls call the store, and its profilesChanged signal brings refreshDefaults() back to redraw
 * them. Accounts and skills can be replaced later through setLoaded(). The static functions turn
 * such data into names, labels and menu contents without touching a widget.
 */
#include "review_views/ProfileEditor.h"

#include "platform/Words.h"
#include "ui/Controls.h"
#include "ui/Fill.h"
#include "ui/FlowLayout.h"
#include "ui/Fonts.h"
#include "ui/PlainButton.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QToolButton>

namespace {

// The highlight colour is read from the palette at the time of the call, so a widget given the
// result holds a fixed colour, not a palette role.
QColor accent(const QWidget* widget, double alpha)
{
    QColor c = widget->palette().color(QPalette::Highlight);
    c.setAlphaF(float(alpha));
    return c;
}

// Scales the label's own font, so a 13 point font gives 11.05 points. This expects a font sized in
// points, since pointSizeF() is -1 for one sized in pixels.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// Lays the chips out in the order of the items and stays as built: a changed list needs a new
// FlowChips, which is how refreshSkills() uses it. The remove callback gets the item's text, not
// its position.
FlowChips::FlowChips(const QStringList& items, std::function<void(const QString&)> remove, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("chips"));
    auto* flow = new FlowLayout(this, 6, FlowLayout::RowAlignment::top);
    for (const QString& item : items) {
        auto* chip = new Fill(Fill::Shape::capsule, accent(this, 0.15), this);
        chip->setObjectName(QStringLiteral("chip"));
        chip->setProperty("item", item);
        auto* row = Stack::h(chip, 4);
        Stack::pad(row, 8, 3, 8, 3);
        auto* label = new QLabel(item, chip);
        // A skill's name comes from a clone's SKILL.md: never read as HTML.
        label->setTextFormat(Qt::PlainText);
        label->setFont(Fonts::monospaced(11));
        row->addWidget(label, 0, Qt::AlignVCenter);
        auto* close = new PlainButton(chip, PlainButton::HoverSource::widget);
        close->setObjectName(QStringLiteral("remove"));
        close->setToolTip(QStringLiteral("Remove ") + item);
        Stack::h(close, 0)->addWidget(new SymbolView(
            QStringLiteral("xmark"), 8, palette().color(QPalette::WindowText), Symbol::Weight::bold, close));
        close->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The action holds its own copies of the callback and the item, because the references
        // given to the constructor may be gone by the time of a click.
        close->setAction([remove, item] { remove(item); });
        row->addWidget(close, 0, Qt::AlignVCenter);
        chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        flow->addWidget(chip);
    }
}

// Counts through Words, as clipped() cuts, so that the number under the instructions is in the
// same unit as the limit.
int ProfileEditor::characters(const QString& text)
{
    return int(Words::characterCount(text));
}

// The instructions handler compares the result with its input to detect a cut, so text within the
// limit has to come back unchanged.
QString ProfileEditor::clipped(const QString& text, int limit)
{
    return Words::leftCharacters(text, limit);
}

// Moves two indexes inwards and copies once at the end. For " /review/ " the blanks leave 1 to 9,
// the slashes leave 2 to 8, and the result is "review". Slashes go second because the outer blanks
// would hide them. A lone "/" brings the indexes together and gives no name.
std::optional<QString> ProfileEditor::typedName(const QString& typed)
{
    qsizetype start = 0;
    qsizetype end = typed.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(typed[start]))
        ++start;
    while (end > start && blank(typed[end - 1]))
        --end;
    while (start < end && typed[start] == u'/')
        ++start;
    while (end > start && typed[end - 1] == u'/')
        --end;
    if (start == end)
        return std::nullopt;
    return typed.mid(start, end - start);
}

QList<ReviewSkills::Skill> ProfileEditor::skills(
    const Personal& personal, const Account& account, const QList<Skill>& repoSkills)
{
    QList<Skill> out;
    QSet<QString> names;
    // The account's skills come first, so when a clone offers the same name the account's entry,
    // with its source and description, is the one kept. An account with nothing loaded adds an
    // empty list.
    for (const Skill& s : personal.value(account) + repoSkills) {
        if (names.contains(s.name))
            continue;
        names.insert(s.name);
        out.append(s);
    }
    return out;
}

QString ProfileEditor::shortLabel(const Account& account)
{
    if (!account || *account == QLatin1String(".claude"))
        return QStringLiteral("Default");
    // The prefix is 8 characters long, so mid(8) leaves "work" of ".claude-work". A name without
    // the prefix is shown whole.
    if (account->startsWith(QLatin1String(".claude-")))
        return account->mid(8);
    return *account;
}

QString ProfileEditor::accountTitle(const Account& account)
{
    return shortLabel(account) + QStringLiteral(" (~/") + account.value_or(QStringLiteral(".claude")) + u')';
}

// The picker must be able to show the profile's account even if loading didn't find it. Putting it
// first leaves the found accounts in their order, and refreshAccount() can rely on indexOf()
// finding a match.
QList<ProfileEditor::Account> ProfileEditor::accountOptions(const QList<Account>& accounts, const Account& current)
{
    if (accounts.contains(current))
        return accounts;
    return QList<Account> {current} + accounts;
}

// Builds the menu in two passes: the skills usable with the present account, grouped by source,
// then those that need a switch to another account. It changes nothing itself; fillSkillMenu()
// turns the result into actions.
ProfileEditor::SkillMenu ProfileEditor::skillMenu(
    const ReviewProfile& profile, const QList<Skill>& skills, const QList<Account>& accounts, const Personal& personal)
{
    SkillMenu menu;
    QList<Skill> available;
    QSet<QString> offered;
    for (const Skill& s : skills) {
        // Names already on the profile count as offered too, while only the rest become available.
        // The second pass needs the full set to leave out what the present account or a clone
        // provides.
        offered.insert(s.name);
        if (!profile.skills.contains(s.name))
            available.append(s);
    }
    // This line speaks for the present account and the clones only. Sections for other accounts
    // can still follow it, so a menu may hold both "All added" and entries.
    if (available.isEmpty())
        menu.empty = skills.isEmpty() ? QStringLiteral("No skills found") : QStringLiteral("All added");
    QStringList sources;
    for (const Skill& s : available)
        if (!sources.contains(s.source))
            sources.append(s.source);
    // "Yours" goes before the other sources, which sort by name: "b", "Yours", "a" becomes
    // "Yours", "a", "b". Two equal sources compare as false both ways, as std::sort requires.
    std::sort(sources.begin(), sources.end(), [](const QString& a, const QString& b) {
        const bool ya = a == QLatin1String("Yours");
        const bool yb = b == QLatin1String("Yours");
        return ya != yb ? ya : a < b;
    });
    // Only the sources are sorted; within a section the skills keep the order of the incoming
    // list.
    for (const QString& source : sources) {
        SkillSection section {source, {}};
        for (const Skill& s : available)
            if (s.source == source)
                section.entries.append({s.name, s.description, std::nullopt, false});
        menu.sections.append(section);
    }
    // Say the list offers "lint" and "docs", the profile has "lint", and the work account holds
    // "lint", "docs" and "audit": only "audit" appears, under "work account". A skill held by two
    // other accounts is listed under both, because each entry switches to a different one.
    for (const Account& account : accounts) {
        if (account == profile.account)
            continue;
        const QString label = shortLabel(account);
        SkillSection section {label + QStringLiteral(" account"), {}};
        for (const Skill& s : personal.value(account))
            if (!profile.skills.contains(s.name) && !offered.contains(s.name))
                section.entries.append({s.name,
                    QStringLiteral("Switches this reviewer to the ") + label + QStringLiteral(" account. ")
                        + s.description,
                    account, true});
        if (!section.entries.isEmpty())
            menu.sections.append(section);
    }
    return menu;
}

// Follows the order of the repository's own default list. An id that the store can't resolve to a
// profile is left out, as is the profile being edited.
QStringList ProfileEditor::companions(const ReviewProfiles& store, const QString& repo, const QString& id)
{
    QStringList out;
    for (const QString& other : store.repoDefaults().value(repo))
        if (other != id)
            if (const auto p = store.profile(other))
                out.append(p->displayName());
    return out;
}

// The first of each pair is the plain repository name that goes back to the store; the second is
// only for display. With default reviewers A and B, "app" is titled "app (with A, B)".
QList<std::pair<QString, QString>> ProfileEditor::addableRepos(
    const ReviewProfiles& store, const QStringList& repos, const QString& id)
{
    const QStringList listed = store.repos(id);
    QList<std::pair<QString, QString>> out;
    for (const QString& repo : repos) {
        if (listed.contains(repo))
            continue;
        QStringList with;
        for (const QString& other : store.repoDefaults().value(repo))
            if (const auto p = store.profile(other))
                with.append(p->displayName());
        out.append(
            {repo, with.isEmpty() ? repo : repo + QStringLiteral(" (with ") + with.join(QStringLiteral(", ")) + u')'});
    }
    return out;
}

ProfileEditor::ProfileEditor(ReviewProfiles& store, const ReviewProfile& profile, const QStringList& repos,
    const Loaded& loaded, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_profile(profile)
    , m_repos(repos)
    , m_loaded(loaded)
{
    setObjectName(QStringLiteral("profileEditor"));
    auto* scroll = new QScrollArea(this);
    // The body takes the width of the view, so the long notes wrap instead of running past the
    // edge, where no horizontal bar would reach them.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Stack::v(this, 0)->addWidget(scroll);
    auto* body = new QWidget;
    auto* column = Stack::v(body, 14);
    Stack::pad(column, 18, 18, 18, 18);
    column->addLayout(makeNameRow(body));
    column->addWidget(makeAccountRow(body));
    column->addWidget(makeInstructions(body));
    column->addWidget(makeSkills(body));
    column->addWidget(makeDefaults(body));
    column->addStretch(1);
    // The scroll area takes ownership of the body here, which is why it was made without a parent.
    // Its layout has to be in place before this call.
    scroll->setWidget(body);

    // The store's defaults are read live; the working copy is this editor's own.
    connect(&m_store, &ReviewProfiles::profilesChanged, this, &ProfileEditor::refreshDefaults);
    // The refreshes use widgets that the make functions create, so they must come after all of the
    // rows.
    refreshAccount();
    refreshSkills();
    refreshDefaults();
}

// The name and the model.
QHBoxLayout* ProfileEditor::makeNameRow(QWidget* body)
{
    auto* top = Stack::h(nullptr, 10);
    m_name = new QLineEdit(m_profile.name, body);
    m_name->setPlaceholderText(QStringLiteral("Name"));
    QFont title = m_name->font();
    title.setPointSizeF(title.pointSizeF() * 1.4);
    m_name->setFont(title);
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The change is made on a copy because change() compares it with m_profile; editing
        // m_profile directly would make the two equal and the store would not be updated.
        ReviewProfile p = m_profile;
        p.name = text;
        change(p);
    });
    top->addWidget(m_name, 1, Qt::AlignVCenter);
    m_model = new QButtonGroup(this);
    auto* segments = Stack::h(nullptr, 0);
    // Inside this loop caption is the segment's text and hides the helper function of the same
    // name.
    for (const auto& [caption, value] :
        {std::pair {"Sonnet", ReviewModel::sonnet}, std::pair {"Opus", ReviewModel::opus}}) {
        auto* segment = new QToolButton(body);
        segment->setText(QString::fromLatin1(caption));
        segment->setObjectName(QString::fromLatin1(caption));
        applyChoiceLook(segment);
        segment->setCheckable(true);
        segment->setChecked(m_profile.model == value);
        segment->setToolTip(QStringLiteral("Opus reviews deeper and uses more of your Claude limits"));
        // The model's enum value serves as the button's id, and the click handler casts it back.
        // Both casts must stay in step.
        m_model->addButton(segment, int(value));
        segments->addWidget(segment);
    }
    // Clicking the segment that is already chosen also arrives here; change() drops it because the
    // profile stays equal.
    connect(m_model, &QButtonGroup::idClicked, this, [this](int id) {
        ReviewProfile p = m_profile;
        p.model = ReviewModel(id);
        change(p);
    });
    top->addLayout(segments);
    return top;
}

// The Claude account the reviewer runs with.
QWidget* ProfileEditor::makeAccountRow(QWidget* body)
{
    m_accountRow = new QWidget(body);
    m_accountRow->setObjectName(QStringLiteral("accountRow"));
    auto* accountLine = Stack::h(m_accountRow, 8);
    accountLine->addWidget(new QLabel(QStringLiteral("Claude account"), m_accountRow), 0, Qt::AlignVCenter);
    m_account = new QComboBox(m_accountRow);
    m_account->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_account->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The activated signal stands for a user's pick. The m_filling check also keeps
    // refreshAccount() from writing to the profile while it refills the list.
    connect(m_account, &QComboBox::activated, this, [this](int index) {
        if (m_filling)
            return;
        const QVariant data = m_account->itemData(index);
        ReviewProfile p = m_profile;
        // Null data marks the default account, matching what refreshAccount() stores with each
        // option. The profile's skills stay as they are, even if the new account doesn't have
        // them.
        p.account = data.isNull() ? std::nullopt : std::optional(data.toString());
        change(p);
        refreshSkills();
    });
    accountLine->addWidget(m_account, 0, Qt::AlignVCenter);
    QLabel* runsWith = caption(QStringLiteral("Runs with this account's login and skills."), m_accountRow);
    runsWith->setWordWrap(true);
    accountLine->addWidget(runsWith, 1, Qt::AlignVCenter);
    return m_accountRow;
}

// The first text goes in through the constructor, before the signal is connected. The handler
// therefore first runs on a later edit, when field() has set m_instructionsNote.
QWidget* ProfileEditor::makeInstructions(QWidget* body)
{
    m_instructions = new QPlainTextEdit(m_profile.instructions, body);
    m_instructions->setObjectName(QStringLiteral("instructions"));
    m_instructions->setFont(Fonts::system(12));
    m_instructions->setMinimumHeight(110);
    // Tab goes on to the skills and buttons below, as in the rest of the window.
    m_instructions->setTabChangesFocus(true);
    m_instructions->setPlaceholderText(
        QStringLiteral("e.g. Focus on auth and input validation. Every request body is parsed with Zod."));
    connect(m_instructions, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_instructions->toPlainText();
        const QString capped = clipped(text);
        if (capped != text) {
            // A paste past the limit keeps its first 4000 characters.
            QSignalBlocker quiet(m_instructions);
            // Signals are blocked because setPlainText() would run this handler again from within
            // itself. It also puts the cursor at the start, so without the move below further
            // typing would land before the text.
            m_instructions->setPlainText(capped);
            m_instructions->moveCursor(QTextCursor::End);
        }
        ReviewProfile p = m_profile;
        p.instructions = capped;
        change(p);
        m_instructionsNote->setText(
            QStringLiteral("What this reviewer should look for. %1/%2").arg(characters(capped)).arg(kMaxInstructions));
    });
    return field(QStringLiteral("Instructions"),
        QStringLiteral("What this reviewer should look for. %1/%2")
            .arg(characters(m_profile.instructions))
            .arg(kMaxInstructions),
        m_instructions, &m_instructionsNote);
}

QWidget* ProfileEditor::makeSkills(QWidget* body)
{
    m_skillsBox = new QWidget(body);
    auto* skillColumn = Stack::v(m_skillsBox, 6);
    auto* addRow = Stack::h(nullptr, 6);
    m_skillMenu = new QToolButton(m_skillsBox);
    m_skillMenu->setObjectName(QStringLiteral("addSkill"));
    m_skillMenu->setText(QStringLiteral("Add skill"));
    m_skillMenu->setPopupMode(QToolButton::InstantPopup);
    auto* skillMenu = new QMenu(m_skillMenu);
    // QMenu doesn't show its actions' tooltips by default, and the entries' descriptions,
    // including the account switch notice, are given as tooltips.
    skillMenu->setToolTipsVisible(true);
    // Filled on each opening, so the entries reflect the current account, skills and loaded data
    // without any refresh call.
    connect(skillMenu, &QMenu::aboutToShow, this, [this, skillMenu] { fillSkillMenu(skillMenu); });
    m_skillMenu->setMenu(skillMenu);
    addRow->addWidget(m_skillMenu);
    m_typed = new QLineEdit(m_skillsBox);
    m_typed->setPlaceholderText(QStringLiteral("or type a name, e.g. plugin:skill"));
    connect(m_typed, &QLineEdit::returnPressed, this, &ProfileEditor::addTyped);
    addRow->addWidget(m_typed, 1);
    m_add = new QPushButton(QStringLiteral("Add"), m_skillsBox);
    connect(m_add, &QPushButton::clicked, this, &ProfileEditor::addTyped);
    // Listens to textChanged rather than textEdited so that the clear() in addTyped() disables the
    // button as well.
    connect(m_typed, &QLineEdit::textChanged, this,
        [this](const QString& text) { m_add->setEnabled(!text.trimmed().isEmpty()); });
    // An empty field has sent no signal yet, so the starting state is set by hand.
    m_add->setEnabled(false);
    addRow->addWidget(m_add);
    skillColumn->addLayout(addRow);
    return field(QStringLiteral("Skills"),
        QStringLiteral("The reviewer loads these and reviews the way they say. They come from the reviewer's Claude "
                       "account and your own clone of the repo, never from the PR. Reviews can't edit or post, but a "
                       "skill's own allowed-tools still apply: add skills you trust."),
        m_skillsBox);
}

// The repositories the reviewer reviews by default.
QWidget* ProfileEditor::makeDefaults(QWidget* body)
{
    auto* defaultsBox = new QWidget(body);
    auto* defaultsColumn = Stack::v(defaultsBox, 6);
    m_everyRepo = new QCheckBox(QStringLiteral("For every repo"), defaultsBox);
    applyChoiceLook(m_everyRepo);
    // The clicked signal is sent for the user's clicks but not for setChecked(), so
    // refreshDefaults() can update the box without writing back to the store.
    connect(m_everyRepo, &QCheckBox::clicked, this, [this](bool on) { m_store.setDefault(m_profile.id, on); });
    defaultsColumn->addWidget(m_everyRepo);
    m_repoRows = new QWidget(defaultsBox);
    m_repoRows->setObjectName(QStringLiteral("repoRows"));
    // The layout is installed here because refreshDefaults() fetches it with m_repoRows->layout()
    // and expects it to exist.
    Stack::v(m_repoRows, 6);
    defaultsColumn->addWidget(m_repoRows);
    m_repoMenu = new QToolButton(defaultsBox);
    m_repoMenu->setObjectName(QStringLiteral("addRepo"));
    m_repoMenu->setText(QStringLiteral("Add repo"));
    m_repoMenu->setPopupMode(QToolButton::InstantPopup);
    auto* repoMenu = new QMenu(m_repoMenu);
    connect(repoMenu, &QMenu::aboutToShow, this, [this, repoMenu] { fillRepoMenu(repoMenu); });
    m_repoMenu->setMenu(repoMenu);
    defaultsColumn->addWidget(m_repoMenu, 0, Qt::AlignLeft);
    return field(QStringLiteral("Use by default"),
        QStringLiteral("Review runs every default reviewer of the repo side by side, one Claude run each. A repo with "
                       "its own reviewers doesn't use the ones for every repo. Otherwise, pick it from Review with… on "
                       "a PR."),
        defaultsBox);
}

// Wraps content in a titled box. The box takes the content's present parent before the content
// moves into it, so the content should be created with the form's body as its parent. A caller
// that will rewrite the note passes noteLabel to receive the label.
QWidget* ProfileEditor::field(const QString& title, const QString& note, QWidget* content, QLabel** noteLabel)
{
    auto* box = new QWidget(content->parentWidget());
    auto* column = Stack::v(box, 5);
    auto* heading = new QLabel(title, box);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    column->addWidget(heading);
    content->setParent(box);
    column->addWidget(content);
    QLabel* noteText = caption(note, box);
    noteText->setWordWrap(true);
    column->addWidget(noteText);
    if (noteLabel)
        *noteLabel = noteText;
    return box;
}

// The one place where the working copy is replaced. An equal profile causes no store update. The
// copy is set first, so anything that reacts to the update already finds the new profile here.
void ProfileEditor::change(const ReviewProfile& profile)
{
    if (profile == m_profile)
        return;
    m_profile = profile;
    m_store.update(m_profile);
}

// Neither the profile nor the store changes here. The skill menu needs no refresh, since it reads
// m_loaded when it opens.
void ProfileEditor::setLoaded(const Loaded& loaded)
{
    m_loaded = loaded;
    refreshAccount();
    refreshSkills();
}

void ProfileEditor::addTyped()
{
    const auto name = typedName(m_typed->text());
    // A rejected or duplicate name stays in the field for the user to correct. The name isn't
    // checked against the loaded skills, so one they don't list can be added.
    if (!name || m_profile.skills.contains(*name))
        return;
    ReviewProfile p = m_profile;
    p.skills.append(*name);
    change(p);
    m_typed->clear();
    refreshSkills();
}

void ProfileEditor::refreshAccount()
{
    // With one account there is nothing to choose, so the row hides, unless the profile names an
    // account explicitly: then it stays visible so the user can see it and change it.
    m_accountRow->setVisible(m_loaded.accounts.size() > 1 || m_profile.account.has_value());
    m_filling = true;
    m_account->clear();
    for (const Account& a : accountOptions(m_loaded.accounts, m_profile.account))
        m_account->addItem(accountTitle(a), a ? QVariant(*a) : QVariant());
    // A profile account that is missing from the loaded ones was put first, so it is selected at
    // index 0 rather than leaving the picker blank.
    m_account->setCurrentIndex(int(accountOptions(m_loaded.accounts, m_profile.account).indexOf(m_profile.account)));
    m_filling = false;
}

void ProfileEditor::refreshSkills()
{
    // Later: a chip's own button may be what removed its skill.
    if (m_chips) {
        // Deletion waits for the event loop, so the old chips are hidden now to keep both sets
        // from showing at once.
        m_chips->hide();
        m_chips->deleteLater();
    }
    m_chips = nullptr;
    if (m_profile.skills.isEmpty())
        return;
    m_chips = new FlowChips(
        m_profile.skills,
        [this](const QString& item) {
            ReviewProfile p = m_profile;
            p.skills.removeAll(item);
            change(p);
            // Later: the click that removes it comes from inside the chips.
            QMetaObject::invokeMethod(this, &ProfileEditor::refreshSkills, Qt::QueuedConnection);
        },
        m_skillsBox);
    // The cast relies on makeSkills() giving the box a vertical layout. Index 0 keeps the chips
    // above the row that adds skills.
    static_cast<QVBoxLayout*>(m_skillsBox->layout())->insertWidget(0, m_chips);
}

void ProfileEditor::fillSkillMenu(QMenu* menu)
{
    menu->clear();
    const SkillMenu shape = skillMenu(m_profile, skills(m_loaded.personal, m_profile.account, m_loaded.repoSkills),
        m_loaded.accounts, m_loaded.personal);
    if (!shape.empty.isEmpty())
        menu->addAction(shape.empty)->setEnabled(false);
    for (const SkillSection& section : shape.sections) {
        menu->addSection(section.title);
        for (const SkillEntry& entry : section.entries) {
            QAction* action = menu->addAction(entry.name);
            action->setToolTip(entry.help);
            // The entry is captured by value, since the menu data is local to this function and
            // gone before a click.
            connect(action, &QAction::triggered, this, [this, entry] {
                ReviewProfile p = m_profile;
                // An empty switchTo can mean the default account as well as no switch, so the flag
                // decides. Account and skill then go through one change(), and the store gets a
                // single update.
                if (entry.switches)
                    p.account = entry.switchTo;
                if (!p.skills.contains(entry.name))
                    p.skills.append(entry.name);
                change(p);
                // A switch has to move the picker, and may reveal the account row if it was
                // hidden.
                refreshAccount();
                refreshSkills();
            });
        }
    }
}

void ProfileEditor::fillRepoMenu(QMenu* menu)
{
    menu->clear();
    const auto repos = addableRepos(m_store, m_repos, m_profile.id);
    if (repos.isEmpty())
        menu->addAction(QStringLiteral("No other repos"))->setEnabled(false);
    for (const auto& [repo, title] : repos) {
        QAction* action = menu->addAction(title);
        // Copies the name out of the local list for the later click. The new row is drawn when the
        // store sends profilesChanged, not here.
        connect(action, &QAction::triggered, this, [this, repo = repo] { m_store.setRepo(repo, m_profile.id, true); });
    }
}

// Redraws from the store, using only the id of the working copy, so changes to the defaults made
// elsewhere show up too. All rows are rebuilt because another profile's change can alter the
// "with" text of a repository that stays listed.
void ProfileEditor::refreshDefaults()
{
    m_everyRepo->setChecked(m_store.defaultIDs().contains(m_profile.id));
    QLayout* rows = m_repoRows->layout();
    // The rows' own buttons act on the next turn: nothing here runs inside them.
    while (QLayoutItem* item = rows->takeAt(0)) {
        // takeAt() hands the item over without deleting it or its widget, so both are freed here.
        // Deleting the row takes its labels and button with it.
        delete item->widget();
        delete item;
    }
    for (const QString& repo : m_store.repos(m_profile.id)) {
        auto* row = new QWidget(m_repoRows);
        row->setObjectName(QStringLiteral("repo"));
        row->setProperty("repo", repo);
        auto* line = Stack::h(row, 6);
        line->addWidget(new SymbolView(QStringLiteral("folder"), 12, palette().color(QPalette::PlaceholderText),
                            Symbol::Weight::regular, row),
            0, Qt::AlignVCenter);
        line->addWidget(new QLabel(repo, row), 0, Qt::AlignVCenter);
        const QStringList others = companions(m_store, repo, m_profile.id);
        if (!others.isEmpty())
            line->addWidget(
                caption(QStringLiteral("with ") + others.join(QStringLiteral(", ")), row), 0, Qt::AlignVCenter);
        line->addStretch(1);
        auto* remove = new PlainButton(row, PlainButton::HoverSource::widget);
        remove->setObjectName(QStringLiteral("removeRepo"));
        remove->setToolTip(QStringLiteral("Stop reviewing ") + repo + QStringLiteral(" by default"));
        Stack::h(remove, 0)->addWidget(new SymbolView(QStringLiteral("xmark.circle.fill"), 13,
            palette().color(QPalette::PlaceholderText), Symbol::Weight::regular, remove));
        remove->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Queued because the store's change signal leads to refreshDefaults(), which deletes this
        // button while its action would still be running. The inner lambda has its own copy of the
        // name, and the call is dropped if the editor is destroyed first.
        remove->setAction([this, repo] {
            QMetaObject::invokeMethod(
                this, [this, repo] { m_store.setRepo(repo, m_profile.id, false); }, Qt::QueuedConnection);
        });
        line->addWidget(remove, 0, Qt::AlignVCenter);
        rows->addWidget(row);
    }
}
