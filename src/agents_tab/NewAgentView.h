#pragma once

#include <QWidget>

#include <functional>

// The composer that starts a new coding agent in a terminal or a new worktree.
// It makes its own model when it is built; the tab only hears how it ends.
class NewAgentView final : public QWidget
{
    Q_OBJECT
public:
    struct Callbacks
    {
        std::function<void()> onClose;
        std::function<void()> onLaunched;
        std::function<void(bool)> onEditing;
    };

    explicit NewAgentView(Callbacks callbacks, QWidget* parent = nullptr);
    ~NewAgentView() override;

private:
    Callbacks m_callbacks;
};
