#pragma once

#include <QObject>
#include <QString>

#include <optional>

// What the Agents tab reads and changes of the notch that shows it: the page
// it shows, the composer, the end confirmation, keyboard editing and closing.
class AgentsNotch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The session whose page the tab shows.
    virtual std::optional<QString> detailSessionID() const = 0;
    virtual void setDetailSessionID(const std::optional<QString>& id) = 0;
    virtual bool isComposingAgent() const = 0;
    virtual void setComposingAgent(bool on) = 0;
    // The page opens with its end confirmation showing.
    virtual bool confirmEndOnOpen() const = 0;
    virtual void setConfirmEndOnOpen(bool on) = 0;
    // A text field of the tab has (or lost) the keyboard.
    virtual void setEditing(bool on) = 0;
    virtual void collapse() = 0;

Q_SIGNALS:
    // The page shown, or whether it opens with its end confirmation.
    void pageChanged();
    void composingChanged();
};
