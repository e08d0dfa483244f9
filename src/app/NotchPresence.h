#pragma once

// What the models may ask of the notch without reaching it: whether a panel is
// on screen and whether the notch is open. The notch's signals keep it current
// (connected by the assembly, which owns it for the whole run).
class NotchPresence final
{
public:
    bool hasPanels() const { return m_hasPanels; }
    bool isOpen() const { return m_isOpen; }
    void setHasPanels(bool on) { m_hasPanels = on; }
    void setOpen(bool on) { m_isOpen = on; }

private:
    bool m_hasPanels = false;
    bool m_isOpen = false;
};
