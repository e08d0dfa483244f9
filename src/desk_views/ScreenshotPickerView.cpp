/*
 * Shows the offered screenshots through one face at a time: a chooser of sessions, or a composer
 * for the picked session. The model holds the target, so a click on a session row or on Change
 * just sets the target ID; the model's signal then leads to refresh(), which compares what is
 * shown with what is wanted and swaps the face if they differ. Faces are thrown away and rebuilt,
 * so what must outlast a swap (folded groups, cached roots, the shots last shown) lives in the
 * picker. User choices leave through Callbacks, which offer() ties to the model and to closing.
 */
#include "desk_views/ScreenshotPickerView.h"

#include "desk/ProjectGroups.h"
#include "ui/Animations.h"
#include "ui/FileDragOut.h"
#include "ui/Fill.h"
#include "ui/Fonts.h"
#include "ui/HoverRegistry.h"
#include "ui/Palette.h"
#include "ui/PlainButton.h"
#include "ui/Stack.h"
#include "ui/Symbol.h"
#include "ui/Text.h"
#include "ui/ToolBadge.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>

namespace {

// Ownership goes to `parent`, so callers can drop the returned pointer.
Text* pickerText(const QString& text, double size, Fonts::Weight weight, const QColor& color, QWidget* parent)
{
    auto* t = new Text(text, parent);
    t->setFont(Fonts::system(size, weight));
    t->setColor(color);
    return t;
}

// One screenshot: the picture with rounded corners and a thin outline, the
// remove badge while hovered, and a drag that carries the file.
class ShotThumbnail final : public QWidget
{
public:
    // The widget takes the size of the picture fitted into 170 by `maxHeight`, so painting into
    // the full rect keeps the proportions. A 1920x1080 shot with a limit of 140 becomes 170x96;
    // with a limit of 70 it becomes 124x70. Pictures smaller than the box are scaled up to it.
    ShotThumbnail(const Screenshots::Shot& shot, int maxHeight, std::function<void()> remove, QWidget* parent)
        : QWidget(parent)
        , m_shot(shot)
    {
        setObjectName(QStringLiteral("thumbnail"));
        QSizeF size = QSizeF(shot.image.size());
        // A null image has no proportions to keep, so it takes the whole box.
        if (size.isEmpty())
            size = QSizeF(170, maxHeight);
        size.scale(QSizeF(170, maxHeight), Qt::KeepAspectRatio);
        // The floor of 1 matters for extreme shapes: a 10000x20 strip scales to 170x0.34, which
        // would round to a height of zero.
        setFixedSize(qMax(1, qRound(size.width())), qMax(1, qRound(size.height())));
        m_remove = new PlainButton(this);
        m_remove->setObjectName(QStringLiteral("Leave this one out"));
        m_remove->setToolTip(QStringLiteral("Leave this one out"));
        m_remove->setFixedSize(20, 20);
        auto* row = Stack::h(m_remove, 0);
        Stack::pad(row, 3, 3, 3, 3);
        row->addWidget(
            new SymbolView(QStringLiteral("xmark.circle.fill"), 14, Qt::white, Symbol::Weight::regular, m_remove));
        m_remove->setAction(std::move(remove));
        // Relies on both fixed sizes being set already; the badge then sits flush in the top right
        // corner.
        m_remove->move(width() - m_remove->width(), 0);
        m_remove->setVisible(false);
        trackHover(this, [this](bool on) { m_remove->setVisible(on); });
    }

    PlainButton* removeButton() const { return m_remove; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The clip rounds the picture's corners. It is switched off again before the outline,
        // which would otherwise be trimmed along the same curve.
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 7, 7);
        p.setClipPath(clip);
        p.drawImage(QRectF(rect()), m_shot.image);
        p.setClipping(false);
        p.setPen(QPen(SystemColor::white(0.15), 1));
        // Half a pixel of inset centres the 1-pixel pen inside the widget; on the bare rect half
        // of the line would fall outside and be cut off.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    }
    // Moving onto the badge sends no leave event to the thumbnail, because the badge is its child,
    // so it stays visible while being clicked.
    void enterEvent(QEnterEvent*) override { m_remove->setVisible(true); }
    void leaveEvent(QEvent*) override { m_remove->setVisible(false); }
    // The drag helper sees the press first and the moves after it, so both handlers must feed the
    // same m_drag.
    void mousePressEvent(QMouseEvent* event) override { m_drag.pressed(event); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // The drag picture is handed over as a function, so the smooth scaling costs nothing on a
        // move unless the helper asks for it.
        m_drag.moved(this, event, m_shot.url, [this] {
            return QPixmap::fromImage(m_shot.image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        });
    }

private:
    // Held by value, so painting and dragging don't depend on the model's list still containing
    // the shot.
    Screenshots::Shot m_shot;
    PlainButton* m_remove = nullptr;
    FileDragOut m_drag;
};

// A title wins over a symbol: `symbol` is used when `title` is empty, and `help` then also serves
// as the object name, so an icon pill can still be found by name.
PlainButton* pillButton(
    const QString& title, const QString& symbol, const QString& help, std::function<void()> action, QWidget* parent)
{
    auto* button = new PlainButton(parent);
    button->setObjectName(title.isEmpty() ? help : title);
    button->setToolTip(help);
    button->setShape(Fill::Shape::capsule);
    button->setHoverFill(SystemColor::white(0.12), SystemColor::white(0.22));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = Stack::h(button, 0);
    Stack::pad(row, 8, 3, 8, 3);
    if (!title.isEmpty()) {
        auto* text = pickerText(title, 10, Fonts::Weight::semibold, Qt::white, button);
        text->setFixedToNaturalSize(true);
        row->addWidget(text);
    } else {
        row->addWidget(new SymbolView(symbol, 10, Qt::white, Symbol::Weight::semibold, button));
    }
    button->setAction(std::move(action));
    return button;
}

} // namespace

// The direct refresh() builds the first face. If the model already has a target among `sessions`,
// that face is the composer, and onEditing(true) is called from inside this constructor, before
// the caller has the pointer.
ScreenshotPicker::ScreenshotPicker(
    Screenshots& screenshots, QList<AgentSession> sessions, Callbacks callbacks, bool isPreview, QWidget* parent)
    : QWidget(parent)
    , m_screenshots(screenshots)
    , m_sessions(std::move(sessions))
    , m_callbacks(std::move(callbacks))
    , m_isPreview(isPreview)
{
    setObjectName(QStringLiteral("screenshotPicker"));
    m_column = Stack::v(this, 0);
    connect(&m_screenshots, &Screenshots::shotsChanged, this, &ScreenshotPicker::refresh);
    connect(&m_screenshots, &Screenshots::targetChanged, this, &ScreenshotPicker::refresh);
    refresh();
}

ScreenshotPicker::~ScreenshotPicker()
{
    // Disconnecting comes first, so a model signal set off by the callback below can't run
    // refresh() on a picker that is being destroyed.
    disconnect(&m_screenshots, nullptr, this, nullptr);
    // Balances the onEditing(true) sent when the composer opened, for a picker that goes away
    // while composing.
    if (m_composing && m_callbacks.onEditing)
        m_callbacks.onEditing(false);
}

void ScreenshotPicker::setSessions(const QList<AgentSession>& sessions)
{
    // An unchanged list returns early, which spares a rebuild and keeps the scroll position and
    // hover state.
    if (sessions == m_sessions)
        return;
    m_sessions = sessions;
    // The chooser lists them; the composer only needs its session to stay.
    if (!m_composing)
        m_shownShots.clear();
    // On the chooser, the emptied shot list no longer matches the shots on offer, so the face is
    // rebuilt with the new rows. While composing, the face and its typed text stay as long as the
    // session is still listed; if it has gone, refresh() falls back to the chooser.
    refresh();
}

// An empty brief or title counts as missing, so a blank string doesn't hide the next choice.
QString ScreenshotPicker::label(const AgentSession& session)
{
    if (session.brief && !session.brief->isEmpty())
        return *session.brief;
    if (session.title && !session.title->isEmpty())
        return *session.title;
    return session.name;
}

// For the folder "/home/me/app" and the profile "work", the group "app" gives "work", while no
// group or a different one gives "app · work". With neither part left, the result is empty.
QString ScreenshotPicker::detailLine(const AgentSession& session, const std::optional<QString>& group)
{
    QStringList parts;
    const QString folder = session.cwd.isEmpty() ? QString() : QFileInfo(session.cwd).fileName();
    if (!folder.isEmpty() && (!group || folder != *group))
        parts << folder;
    if (session.profile && !session.profile->isEmpty())
        parts << *session.profile;
    return parts.join(QStringLiteral(" \u00b7 "));
}

void ScreenshotPicker::toggle(const QString& key)
{
    // QSet::remove tells whether the key was there, so this one call both unfolds a folded group
    // and detects an open one.
    if (!m_collapsed.remove(key))
        m_collapsed.insert(key);
    // Folding changes neither the target nor the shots, so refresh() would see nothing new;
    // forgetting the shown shots makes it rebuild.
    m_shownShots.clear();
    refresh();
}

// Works out the wanted state, returns if the face already matches it, and otherwise replaces the
// face. Anything a face shows beyond the target and the shot IDs has to clear m_shownShots to get
// redrawn.
void ScreenshotPicker::refresh()
{
    std::optional<AgentSession> target;
    // A target ID that matches no listed session leaves `target` empty, which leads to the
    // chooser.
    if (const auto& id = m_screenshots.targetID()) {
        for (const auto& s : std::as_const(m_sessions))
            if (s.id == *id) {
                target = s;
                break;
            }
    }
    QList<QUuid> shots;
    for (const auto& shot : m_screenshots.shots())
        shots << shot.id;
    const std::optional<QString> composing = target ? std::optional(target->id) : std::nullopt;
    // Both model signals land here, so a second one for the same change stops at this test instead
    // of building the face twice.
    if (m_face && composing == m_composing && shots == m_shownShots)
        return;
    const bool wasComposing = m_composing.has_value();
    // Text is carried over when the same session stays in the composer, as when one of three shots
    // is removed. Another session starts with an empty field. It must be read before m_prompt is
    // cleared below.
    QString keptPrompt;
    if (m_prompt && composing && composing == m_composing)
        keptPrompt = m_prompt->text();
    // refresh() can run from a click on a button inside this very face, so deletion waits for the
    // event loop. Hiding it and taking it out of the column keep the old face from showing beside
    // the new one until then.
    if (m_face) {
        m_face->hide();
        m_column->removeWidget(m_face);
        m_face->deleteLater();
    }
    // These point into the old face and would dangle once it is deleted. makeCompose() sets them
    // again; on the chooser they stay null.
    m_prompt = nullptr;
    m_footer = nullptr;
    m_sendButton = nullptr;
    // Recorded before the callbacks further down, so code they run sees the new state and a nested
    // refresh() finds nothing to do.
    m_composing = composing;
    m_shownShots = shots;
    m_face = target ? makeCompose(*target) : makeChooser();
    m_column->addWidget(m_face);
    m_face->show();
    // Setting the text emits textChanged, which also brings the footer and the send tooltip up to
    // date.
    if (m_prompt && !keptPrompt.isEmpty())
        m_prompt->setText(keptPrompt);
    // The slide and the onEditing call belong to a change between chooser and composer. Rebuilding
    // the composer for a removed shot does neither.
    if (composing && !wasComposing) {
        Transition::enter(m_face, Transition::Edge::trailing, 0.22, 0.85);
        if (m_callbacks.onEditing)
            m_callbacks.onEditing(true);
        // Focus waits until the current event has finished. With the field as context object, the
        // call is dropped if the field is deleted first.
        QTimer::singleShot(0, m_prompt, [field = m_prompt] { field->setFocus(); });
    } else if (!composing && wasComposing) {
        Transition::enter(m_face, Transition::Edge::leading, 0.22, 0.85);
        if (m_callbacks.onEditing)
            m_callbacks.onEditing(false);
    }
}

QWidget* ScreenshotPicker::makeThumbnail(const Screenshots::Shot& shot, int maxHeight, QWidget* parent)
{
    // The closure keeps its own copy of the shot, since the reference passed in may not outlive
    // this call.
    return new ShotThumbnail(
        shot, maxHeight,
        [this, shot] {
            if (m_callbacks.remove)
                m_callbacks.remove(shot);
        },
        parent);
}

QWidget* ScreenshotPicker::makeChooser()
{
    auto* face = new QWidget(this);
    face->setObjectName(QStringLiteral("chooser"));
    auto* row = Stack::h(face, 16);
    row->addWidget(makeShotsColumn(face));
    row->addWidget(makeTargetsColumn(face), 1);
    return face;
}

// The thumbnails and the three actions.
QWidget* ScreenshotPicker::makeShotsColumn(QWidget* face)
{
    auto* left = new QWidget(face);
    left->setFixedWidth(170);
    auto* leftColumn = Stack::v(left, 8);
    auto* shotsScroll = Stack::scrollArea(left);
    // Created without a parent because setWidget() below hands it to the scroll area.
    auto* shotsBody = new QWidget;
    auto* shotsColumn = Stack::v(shotsBody, 6);
    const QList<Screenshots::Shot>& shots = m_screenshots.shots();
    // A lone shot gets twice the height. A 1600x1000 picture shows at 170x106 alone, and at 112x70
    // among several.
    const int maxHeight = shots.size() == 1 ? 140 : 70;
    for (const auto& shot : shots)
        shotsColumn->addWidget(makeThumbnail(shot, maxHeight, shotsBody), 0, Qt::AlignHCenter);
    shotsColumn->addStretch(1);
    shotsScroll->setWidget(shotsBody);
    leftColumn->addWidget(shotsScroll, 1);
    auto* pills = Stack::h(nullptr, 5);
    pills->addStretch(1);
    pills->addWidget(pillButton(
        QStringLiteral("Save"), {}, QStringLiteral("Keep it where it was saved"),
        [this] {
            // Each callback is optional, and calling an empty std::function throws, hence the
            // tests in these actions.
            if (m_callbacks.keep)
                m_callbacks.keep();
        },
        left));
    pills->addWidget(pillButton(
        QStringLiteral("Delete"), {}, QStringLiteral("Move to the Trash"),
        [this] {
            if (m_callbacks.deleteFiles)
                m_callbacks.deleteFiles();
        },
        left));
    pills->addWidget(pillButton(
        {}, QStringLiteral("doc.on.doc"), QStringLiteral("Copy, to paste anywhere"),
        [this] {
            if (m_callbacks.copy)
                m_callbacks.copy();
        },
        left));
    pills->addStretch(1);
    leftColumn->addLayout(pills);
    return left;
}

// Where to send them: the running sessions, grouped by project.
QWidget* ScreenshotPicker::makeTargetsColumn(QWidget* face)
{
    auto* right = new QWidget(face);
    auto* rightColumn = Stack::v(right, 4);
    auto* sendTo = pickerText(QStringLiteral("Send to"), 11, Fonts::Weight::semibold, SystemColor::secondary(), right);
    rightColumn->addWidget(sendTo);
    if (m_sessions.isEmpty()) {
        auto* none = pickerText(QStringLiteral("No agents running. Save, delete, or drag it where you need it."), 12,
            Fonts::Weight::regular, SystemColor::secondary(), right);
        none->setLineLimit(0);
        none->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        rightColumn->addWidget(none, 1);
    } else {
        auto* listScroll = Stack::scrollArea(right);
        listScroll->setObjectName(QStringLiteral("targets"));
        auto* body = new QWidget;
        auto* list = Stack::v(body, 2);
        // Looking up a root goes through m_roots, so sessions sharing a folder cost one search,
        // and later rebuilds, such as after folding a group, reuse the answers.
        const auto groups = ProjectGroups::group(m_sessions, [this](const QString& path) {
            auto it = m_roots.constFind(path);
            if (it == m_roots.cend())
                it = m_roots.insert(path, ProjectGroups::findRoot(path));
            return *it;
        });
        // A single group needs no heading. Its rows then get no group name either, so detailLine()
        // keeps the folder that a heading would have shown.
        const bool headers = groups.size() >= 2;
        for (const auto& group : groups) {
            const bool folded = m_collapsed.contains(group.key);
            if (headers)
                list->addWidget(makeGroupHeader(group, folded, body));
            if (folded)
                continue;
            for (const auto& session : group.sessions)
                list->addWidget(makeTarget(session, headers ? std::optional(group.name) : std::nullopt, body));
        }
        list->addStretch(1);
        listScroll->setWidget(body);
        rightColumn->addWidget(listScroll, 1);
        // The flag changes just this hint; the list above is the same either way.
        if (m_isPreview) {
            rightColumn->addWidget(pickerText(QStringLiteral("Take more screenshots to add them."), 9.5,
                Fonts::Weight::regular, SystemColor::tertiary(), right));
        } else {
            // Linux desktops have no floating preview for the notch to replace.
            rightColumn->addWidget(pickerText(QStringLiteral("Screenshots show here while an agent runs."), 9.5,
                Fonts::Weight::regular, SystemColor::tertiary(), right));
        }
    }
    return right;
}

QWidget* ScreenshotPicker::makeGroupHeader(const ProjectGroups::Group& group, bool folded, QWidget* parent)
{
    auto* header = new PlainButton(parent);
    header->setObjectName(QStringLiteral("group:") + group.name);
    auto* h = Stack::h(header, 5);
    Stack::pad(h, 6, 6, 6, 2);
    auto* chevron = new SymbolView(folded ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down"), 8,
        SystemColor::secondary(), Symbol::Weight::bold, header);
    h->addWidget(chevron);
    h->addWidget(
        new SymbolView(QStringLiteral("folder.fill"), 9, SystemColor::secondary(), Symbol::Weight::regular, header));
    auto* name = pickerText(group.name, 10.5, Fonts::Weight::semibold, SystemColor::secondary(), header);
    name->setFixedToNaturalSize(true);
    h->addWidget(name);
    auto* count = pickerText(
        QString::number(group.sessions.size()), 10, Fonts::Weight::regular, SystemColor::tertiary(), header);
    count->setFixedToNaturalSize(true);
    h->addWidget(count);
    h->addStretch(1);
    // The label is the context object, so the connection ends with it.
    connect(header, &PlainButton::hoveringChanged, name,
        [name](bool on) { name->setColor(on ? SystemColor::primary() : SystemColor::secondary()); });
    // The key is copied because `group` belongs to a list local to makeTargetsColumn(), gone by
    // the time of a click.
    header->setAction([this, key = group.key] { toggle(key); });
    return header;
}

QWidget* ScreenshotPicker::makeTarget(
    const AgentSession& session, const std::optional<QString>& groupName, QWidget* parent)
{
    auto* target = new PlainButton(parent);
    target->setObjectName(QStringLiteral("target:") + session.id);
    target->setShape(Fill::Shape::rounded);
    target->setCornerRadius(8);
    target->setHoverFill(Qt::transparent, SystemColor::white(0.08));
    auto* h = Stack::h(target, 9);
    Stack::pad(h, 6, 4, 6, 4);
    h->addWidget(new ToolBadge(session.tool, 18, target), 0, Qt::AlignVCenter);
    auto* texts = Stack::v(nullptr, 0);
    texts->addWidget(pickerText(label(session), 12, Fonts::Weight::semibold, Qt::white, target));
    texts->addWidget(
        pickerText(detailLine(session, groupName), 10, Fonts::Weight::regular, SystemColor::tertiary(), target));
    h->addLayout(texts, 1);
    auto* arrow
        = new SymbolView(QStringLiteral("chevron.right"), 9, SystemColor::tertiary(), Symbol::Weight::semibold, target);
    arrow->setVisible(false);
    h->addWidget(arrow, 0, Qt::AlignVCenter);
    connect(target, &PlainButton::hoveringChanged, arrow, &QWidget::setVisible);
    // Picking a session just tells the model; the composer appears when targetChanged brings
    // control back to refresh(). The ID is copied, as the session reference may be stale by then.
    target->setAction([this, id = session.id] { m_screenshots.setTargetID(id); });
    return target;
}

// Besides returning the face, this fills m_prompt, m_sendButton and m_footer, which refresh() has
// just cleared. The handlers hold their own copy of `session`, so a later setSessions() doesn't
// disturb them.
QWidget* ScreenshotPicker::makeCompose(const AgentSession& session)
{
    auto* face = new QWidget(this);
    face->setObjectName(QStringLiteral("compose"));
    auto* column = Stack::v(face, 10);

    auto* header = Stack::h(nullptr, 8);
    header->addWidget(pickerText(QStringLiteral("To"), 11, Fonts::Weight::semibold, SystemColor::secondary(), face));
    header->addWidget(new ToolBadge(session.tool, 16, face), 0, Qt::AlignVCenter);
    auto* name = pickerText(label(session), 12, Fonts::Weight::semibold, Qt::white, face);
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    header->addWidget(name);
    header->addWidget(
        pickerText(QFileInfo(session.cwd).fileName(), 10, Fonts::Weight::regular, SystemColor::tertiary(), face));
    Stack::addFlexible(header, 8);
    auto* change = new PlainButton(face);
    change->setObjectName(QStringLiteral("Change"));
    auto* changeText
        = pickerText(QStringLiteral("Change"), 10, Fonts::Weight::semibold, SystemColor::secondary(), change);
    changeText->setFixedToNaturalSize(true);
    Stack::h(change, 0)->addWidget(changeText);
    // Clearing the target leads back to the chooser and drops the typed text, since refresh()
    // carries text over just for an unchanged session.
    change->setAction([this] { m_screenshots.setTargetID(std::nullopt); });
    header->addWidget(change);
    column->addLayout(header);

    auto* strip = Stack::scrollArea(face);
    // Leaves 4 pixels around thumbnails limited to a height of 84; a 1920x1080 shot shows here at
    // 149x84.
    strip->setFixedHeight(88);
    auto* stripBody = new QWidget;
    auto* stripRow = Stack::h(stripBody, 8);
    for (const auto& shot : m_screenshots.shots())
        stripRow->addWidget(makeThumbnail(shot, 84, stripBody), 0, Qt::AlignVCenter);
    stripRow->addStretch(1);
    strip->setWidget(stripBody);
    column->addWidget(strip);

    auto* input = Stack::h(nullptr, 8);
    auto* fieldBox = new Fill(Fill::Shape::rounded, SystemColor::white(0.1), face);
    fieldBox->setCornerRadius(14);
    auto* fieldRow = Stack::h(fieldBox, 0);
    Stack::pad(fieldRow, 10, 6, 10, 6);
    m_prompt = new QLineEdit(fieldBox);
    m_prompt->setObjectName(QStringLiteral("prompt"));
    m_prompt->setFrame(false);
    m_prompt->setFont(Fonts::system(12));
    m_prompt->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; }"));
    m_prompt->setPlaceholderText(QStringLiteral("Add a prompt, or just press Return\u2026"));
    fieldRow->addWidget(m_prompt);
    input->addWidget(fieldBox, 1);
    m_sendButton = new PlainButton(face);
    m_sendButton->setObjectName(QStringLiteral("send"));
    Stack::h(m_sendButton, 0)
        ->addWidget(new SymbolView(
            QStringLiteral("arrow.up.circle.fill"), 20, Qt::white, Symbol::Weight::regular, m_sendButton));
    m_sendButton->setAction([this, session] { sendPrompt(session); });
    input->addWidget(m_sendButton, 0, Qt::AlignVCenter);
    column->addLayout(input);

    m_footer = pickerText(QString(), 9.5, Fonts::Weight::regular, SystemColor::tertiary(), face);
    m_footer->setObjectName(QStringLiteral("footer"));
    column->addWidget(m_footer);
    column->addStretch(1);

    // Keeps the footer and tooltip true to what Return will do. Spaces count as text, since
    // nothing is trimmed. It reads the members when called, so the footer and button must exist
    // before the first call.
    const auto speak = [this] {
        const bool empty = m_prompt->text().isEmpty();
        m_footer->setText(empty
                ? QStringLiteral("Return attaches the screenshots for you to finish in the terminal.")
                : QStringLiteral(
                    "Return sends. Lands in tmux, WezTerm, kitty and Orca; elsewhere it's copied for Ctrl+V."));
        m_sendButton->setToolTip(empty ? QStringLiteral("Attach to the prompt, without sending")
                                       : QStringLiteral("Send the screenshots and the prompt"));
    };
    connect(m_prompt, &QLineEdit::textChanged, this, speak);
    // Return and the send button share one path, and an empty prompt goes through it too.
    connect(m_prompt, &QLineEdit::returnPressed, this, [this, session] { sendPrompt(session); });
    // A new field emits no textChanged, so the empty-prompt wording needs this first call.
    speak();
    return face;
}

void ScreenshotPicker::sendPrompt(const AgentSession& session)
{
    // The text is copied out before the callback runs, because sending may close the picker and
    // take the field with it.
    const QString prompt = m_prompt ? m_prompt->text() : QString();
    if (m_callbacks.send)
        m_callbacks.send(session, prompt);
}

// `done` is called without a test, so it must not be empty, while `onEditing` may be. The closures
// keep a plain pointer to the model, which therefore has to outlive the picker.
ScreenshotPicker* ScreenshotPicker::offer(Screenshots& screenshots, QList<AgentSession> sessions,
    std::function<void()> done, std::function<void(bool)> onEditing, bool isPreview, QWidget* parent)
{
    Screenshots* model = &screenshots;
    Callbacks callbacks;
    // The model acts before `done` in each of these, so the work is under way before the caller
    // starts closing.
    callbacks.send = [model, done](const AgentSession& session, const QString& prompt) {
        model->send(session, prompt);
        done();
    };
    // Removing one of three shots leaves the picker open with two; removing the last one ends it.
    callbacks.remove = [model, done](const Screenshots::Shot& shot) {
        model->remove(shot);
        if (model->shots().isEmpty())
            done();
    };
    callbacks.copy = [model, done] {
        model->copy();
        done();
    };
    // Save makes no copy of its own: it dismisses the offer and closes.
    callbacks.keep = [model, done] {
        model->dismiss();
        done();
    };
    callbacks.deleteFiles = [model, done] {
        model->deleteFiles();
        done();
    };
    callbacks.onEditing = std::move(onEditing);
    return new ScreenshotPicker(screenshots, std::move(sessions), std::move(callbacks), isPreview, parent);
}
