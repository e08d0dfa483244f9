#pragma once

#include "ui/PlainButton.h"

#include <QPointer>

class Text;
class Updater;

// The green capsule that announces an available update beside the tabs; absent
// while no update is available. A click asks the updater to check now.
class UpdateButton final : public PlainButton
{
    Q_OBJECT
public:
    explicit UpdateButton(Updater* updater, QWidget* parent = nullptr);

    void refresh();
    QString version() const;

    static QString helpText(const QString& version);

private:
    QPointer<Updater> m_updater;
    Text* m_title;
};
