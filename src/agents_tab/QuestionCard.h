#pragma once

#include "agents/AgentBridge.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class CapsuleButton;
class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;
class Text;

// Claude Code's AskUserQuestion, one item per page: pick options or type an
// answer, or hand the question back to the terminal.
class QuestionCard final : public QWidget
{
    Q_OBJECT
public:
    using Answers = QMap<QString, QString>;
    using Answer = std::function<void(const std::optional<Answers>&)>;

    // The card's view state and its rules, without widgets.
    struct State
    {
        int page = 0;
        QHash<int, QSet<QString>> picked;
        QHash<int, QString> other;
        QSet<int> typingOther;

        void toggle(const QList<AgentBridge::Question::Item>& items, const QString& label);
        // Opens the page's free-text field; a single-choice item drops its pick.
        void chooseOther(const QList<AgentBridge::Question::Item>& items);
        bool canContinue() const;
        // The answers on the last page; otherwise moves on and gives none.
        std::optional<Answers> advance(const QList<AgentBridge::Question::Item>& items);
        void back();
    };

    // One entry per answered item: picked labels in option order, then the typed text.
    static Answers answers(const QList<AgentBridge::Question::Item>& items, const QHash<int, QSet<QString>>& picked,
        const QHash<int, QString>& other);

    QuestionCard(const AgentBridge::Question& question, int queued, Answer answer, std::function<void(bool)> onEditing,
        QWidget* parent = nullptr);
    ~QuestionCard() override;

    const State& state() const { return m_state; }
    // More questions arrived (or left) behind this one.
    void setQueued(int queued);
    const AgentBridge::Question& question() const { return m_question; }

    // Clicks as the user makes them (the widgets call these too).
    void clickOption(const QString& label);
    void clickOther();
    void typeOther(const QString& text);
    void clickPrimary();
    void clickBack();
    void clickTerminal();

    // What the header and footer show now.
    QString pageCounter() const; // empty with one item
    QString primaryTitle() const;
    QLineEdit* otherField() const { return m_field; }
    CapsuleButton* primaryButton() const { return m_primary; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Item = AgentBridge::Question::Item;

    void rebuild();
    QHBoxLayout* makeHeader();
    QHBoxLayout* makeItemLine(const Item& item);
    QWidget* makeOptions(const Item& item, int page);
    QWidget* makeOtherField(QWidget* options, int page);
    QHBoxLayout* makeFooter(int page);
    void setFocused(bool on);

    AgentBridge::Question m_question;
    int m_queued;
    Answer m_answer;
    std::function<void(bool)> m_onEditing;
    State m_state;
    bool m_focused = false;
    QWidget* m_body = nullptr;
    QLineEdit* m_field = nullptr;
    CapsuleButton* m_primary = nullptr;
    Text* m_queuedText = nullptr;
    QList<QPointer<QWidget>> m_optionRows; // the option rows of the shown page
};
