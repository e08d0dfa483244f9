#pragma once

#include "terminals/TerminalApp.h"

#include <QString>
#include <QWidget>

class SymbolView;
class Text;

// One row of the installed terminals and editors: its icon, what it does here
// and, for the apps that elsewhere need the automation permission, that this
// system asks for none ("Not needed on Linux").
class TerminalRow final : public QWidget
{
    Q_OBJECT
public:
    enum class Trailing { none, notNeeded };

    // What the row shows.
    struct Content
    {
        QString icon; // symbol name
        Trailing trailing = Trailing::none;
        QString help;
        QString label; // the text beside the check of `notNeeded`
        bool operator==(const Content&) const = default;
    };
    static Content content(const TerminalApp& app);

    explicit TerminalRow(TerminalApp app, QWidget* parent = nullptr);

    const TerminalApp& app() const { return m_app; }

private:
    TerminalApp m_app;
};
