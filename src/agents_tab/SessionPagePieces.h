#pragma once

#include "agents/SessionTimeline.h"
#include "agents_tab/InlineMarkdown.h"
#include "terminals/OrcaTerminal.h"
#include "ui/PlainButton.h"
#include "ui/ProgressSpinner.h"
#include "ui/TextPages.h"

#include <QWidget>

#include <functional>
#include <optional>

class LinkButton;
class QLabel;
class QScrollArea;
class SelectableText;
class Text;

// The user's latest request, at the right edge; a tap shows it whole, a slice
// at a time behind "Show more" when it is long.
class RequestBubble final : public QWidget
{
    Q_OBJECT
public:
    explicit RequestBubble(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    bool isExpanded() const { return m_expanded; }
    void toggle();
    Text* label() const { return m_label; }
    LinkButton* showMore() const { return m_more; }
    const TextPages& pages() const { return m_pages; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();
    QString m_text;
    TextPages m_pages {TextPages::sliceCharacters, TextPages::sliceLines};
    bool m_expanded = false;
    QWidget* m_bubble;
    Text* m_label;
    LinkButton* m_more;
};

// The newest tool steps of the turn, with a count of the earlier ones.
class StepList final : public QWidget
{
    Q_OBJECT
public:
    StepList(const QList<SessionTimeline::Step>& steps, int hidden, QWidget* parent = nullptr);

    static QString icon(const QString& tool);
    static QString verb(const QString& tool);
    // "", "1 earlier step", "N earlier steps".
    static QString hiddenLine(int hidden);
};

// The agent's latest reply with light Markdown; links open only for http(s).
// A long reply shows a slice at a time, the next one behind "Show more".
class ReplyText final : public QWidget
{
    Q_OBJECT
public:
    // `open` gets the links the user clicks that may be opened; none: links stay shut.
    explicit ReplyText(const QString& text, std::function<void(const QUrl&)> open = {}, QWidget* parent = nullptr);
    void setText(const QString& text);
    SelectableText* label() const { return m_label; }
    LinkButton* showMore() const { return m_more; }
    const TextPages& pages() const { return m_pages; }

    // Headings become bold and bullets "• ", then the inline Markdown.
    static QList<InlineMarkdown::Run> render(const QString& text);
    // The line rewrites before the inline pass.
    static QString rewriteBlocks(const QString& text);

private:
    void showSlice();
    TextPages m_pages {TextPages::sliceCharacters, TextPages::sliceLines};
    SelectableText* m_label;
    LinkButton* m_more;
};

// The raw screen of the session's Orca pane, scrolled to its bottom.
class TerminalScreen final : public QWidget
{
    Q_OBJECT
public:
    explicit TerminalScreen(const std::optional<OrcaTerminal::Screen>& screen, QWidget* parent = nullptr);
    void setScreen(const std::optional<OrcaTerminal::Screen>& screen);
    bool showsSpinner() const;
    QString shownText() const;

private:
    std::optional<OrcaTerminal::Screen> m_screen;
    bool m_shownOnce = false;
    QWidget* m_spinner = nullptr;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_text = nullptr;
};

// A round symbol button that shows an on state.
class IconToggle final : public PlainButton
{
    Q_OBJECT
public:
    IconToggle(const QString& systemImage, bool isOn, std::function<void(bool)> onChange, QWidget* parent = nullptr);
    bool isOn() const { return m_on; }
    void setOn(bool on);
    static double fillOpacity(bool on, bool hovering);

private:
    void refill();
    bool m_on;
};

// "Go to terminal" / "Open in Codex": white capsule with an arrow.
class GoToButton final : public PlainButton
{
    Q_OBJECT
public:
    GoToButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);
};

// "End" / "Hide": a red outlined capsule.
class EndButton final : public PlainButton
{
    Q_OBJECT
public:
    EndButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Text* m_text;
};
