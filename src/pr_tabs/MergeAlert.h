#pragma once

#include "github/PullRequest.h"

#include <QWidget>

#include <functional>

class PlainButton;

// The confirmation before merging someone else's pull request: a dimmed layer
// over the whole tab with a card that names the author, the pull request and
// the merge method. It only presents; the tab decides when it shows.
class MergeAlert final : public QWidget
{
    Q_OBJECT
public:
    MergeAlert(
        const PullRequest& pr, std::function<void()> cancel, std::function<void()> merge, QWidget* parent = nullptr);

    static QString title(const PullRequest& pr);
    static QString explanation(const PullRequest& pr);
    static QString mergeTitle(const PullRequest& pr);

    const PullRequest& pullRequest() const { return m_pr; }
    PlainButton* cancelButton() const { return m_cancelButton; }
    PlainButton* mergeButton() const { return m_mergeButton; }
    QWidget* card() const { return m_card; }

    static constexpr int kCardWidth = 420;
    static constexpr int kMargin = 16;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    PullRequest m_pr;
    std::function<void()> m_cancel;
    std::function<void()> m_merge;
    QWidget* m_card = nullptr;
    PlainButton* m_cancelButton = nullptr;
    PlainButton* m_mergeButton = nullptr;
};
