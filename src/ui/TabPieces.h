#pragma once

#include "sessions/CodeHost.h"
#include "ui/Fonts.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class PlainButton;
class Text;

// The small views the PRs and CI tabs share.

// The placeholder of an empty list: a symbol, a title and a detail, centred.
class EmptyState final : public QWidget
{
    Q_OBJECT
public:
    EmptyState(const QString& symbol, const QString& title, const QString& detail, QWidget* parent = nullptr);
};

// A failure said in a tab: a warning sign and the text in orange, on at most
// `lines` lines (the rest elided). The text is outside text: shown plain.
class ErrorLine final : public QWidget
{
    Q_OBJECT
public:
    ErrorLine(const QString& text, int lines, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

private:
    Text* m_text;
};

// A list section's heading: the host's mark and the title in capitals.
class SectionLabel final : public QWidget
{
    Q_OBJECT
public:
    SectionLabel(const QString& title, std::optional<CodeHost> host, QWidget* parent = nullptr);
    void setTitle(const QString& title);

    static QString shownTitle(const QString& title) { return title.toUpper(); }

private:
    Text* m_title;
};

// "Mine" / "All": writes the caller's only-mine choice; shows the value it is given.
class ScopeToggle final : public QWidget
{
    Q_OBJECT
public:
    ScopeToggle(bool onlyMine, std::function<void(bool)> set, QWidget* parent = nullptr);
    void setOnlyMine(bool on);
    bool onlyMine() const { return m_onlyMine; }
    PlainButton* mine() const { return m_mine; }
    PlainButton* all() const { return m_all; }

private:
    void style(PlainButton* option, bool selected);

    bool m_onlyMine;
    PlainButton* m_mine;
    PlainButton* m_all;
};

// A coloured capsule label that keeps its whole text (9 pt semibold unless told).
class Chip final : public QWidget
{
    Q_OBJECT
public:
    Chip(const QString& text, const QColor& color, QWidget* parent = nullptr, double size = 9,
        Fonts::Weight weight = Fonts::Weight::semibold);
    const QString& text() const { return m_text; }
    QColor color() const { return m_color; }

private:
    QString m_text;
    QColor m_color;
};

// Pages of GitHub open only over https; the pages of other services that a
// check links to may use http too.
namespace TabPages {

bool isGitHubPage(const QUrl& url);
bool isCheckPage(const QUrl& url);

} // namespace TabPages
