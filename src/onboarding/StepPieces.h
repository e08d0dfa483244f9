#pragma once

#include "ui/PlainButton.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ProgressSpinner;
class QVBoxLayout;
class SymbolView;
class Text;
class ToggleSwitch;

// The view pieces the first-run window's steps share.

// A step's heading: the title (with a spinner while the tools are being
// looked for) and a line under it.
class StepHeader final : public QWidget
{
    Q_OBJECT
public:
    StepHeader(const QString& title, const QString& detail, QWidget* parent = nullptr);
    void setChecking(bool checking);
    bool isChecking() const;

private:
    ProgressSpinner* m_spinner;
};

// A titled group of rows; the rows go into content().
class StepSection final : public QWidget
{
    Q_OBJECT
public:
    StepSection(const QString& title, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }

private:
    QVBoxLayout* m_content;
};

// One thing that is there or missing: a green check or a dashed circle, the
// title with an optional tag, one line of detail, and an action at the end.
class CheckRow final : public QWidget
{
    Q_OBJECT
public:
    CheckRow(bool ok, const QString& title, const QString& detail, const std::optional<QString>& tag = std::nullopt,
        QWidget* action = nullptr, QWidget* parent = nullptr);
    bool isOk() const { return m_ok; }
    QString title() const;
    QString detail() const;

private:
    bool m_ok;
    Text* m_title;
    Text* m_detail;
};

// Where the keyboard was in `area` before the area rebuilt its rows: restore()
// puts it on the control at the same place among the rebuilt ones.
class FocusPlace
{
public:
    explicit FocusPlace(QWidget* area);
    void restore() const;

private:
    QList<QWidget*> controls() const;

    QWidget* m_area;
    qsizetype m_index = -1;
};

// A failure said in a step, under what failed: orange, wrapping, hidden until set.
Text* makeFailureLine(const QString& name, QWidget* parent);

// A feature of the welcome step: symbol, title and a detail that wraps.
QWidget* makeFeature(const QString& systemImage, const QString& title, const QString& detail, QWidget* parent);

// The title and wrapping detail of a switch or a permission row.
class ToggleLabel final : public QWidget
{
    Q_OBJECT
public:
    ToggleLabel(const QString& title, const QString& detail, QWidget* parent = nullptr);
    void setDetail(const QString& detail);
    QString title() const;
    QString detail() const;

private:
    Text* m_title;
    Text* m_detail;
};

// A switch with its label: `read` gives the value shown, `write` takes the
// user's flip, after which the switch shows `read` again.
class ToggleRow final : public QWidget
{
    Q_OBJECT
public:
    ToggleRow(
        const QString& title, std::function<bool()> read, std::function<void(bool)> write, QWidget* parent = nullptr);
    ToggleLabel* label() const { return m_label; }
    ToggleSwitch* toggle() const { return m_switch; }
    void refresh();
    // While the switch is disabled the keyboard waits on the row, and goes back
    // to the switch once it is enabled again (rather than on to the next switch).
    void setSwitchEnabled(bool on);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ToggleLabel* m_label;
    ToggleSwitch* m_switch;
    std::function<bool()> m_read;
    std::function<void(bool)> m_write;
    bool m_keyboardWaits = false;
};

// A state at the end of a row: a symbol and a word ("Allowed" with a green check).
class StatusLabel final : public QWidget
{
    Q_OBJECT
public:
    StatusLabel(QWidget* parent = nullptr);
    void set(const QString& systemImage, const QString& text, const QColor& color);
    QString text() const;

private:
    SymbolView* m_symbol;
    Text* m_text;
};

// A push button of the first-run and feedback windows: filled with the accent
// colour when primary, else a quiet grey; dim and deaf while disabled.
class StepButton final : public PlainButton
{
    Q_OBJECT
public:
    enum class Style { primary, secondary };
    StepButton(const QString& title, Style style, QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& text);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();
    Style m_style;
    Text* m_text;
};
