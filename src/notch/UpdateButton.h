#pragma once

#include "ui/PlainButton.h"

#include <QPointer>

class Text;
class UpdateNotice;

// The green capsule that announces an available update beside the tabs; absent
// while no update is available. A click asks the updater to check now.
class UpdateButton final : public PlainButton
{
    Q_OBJECT
public:
    explicit UpdateButton(UpdateNotice* updater, QWidget* parent = nullptr);

    void refresh();
    QString version() const;

    static QString helpText(const QString& version);

private:
    QPointer<UpdateNotice> m_updater;
    Text* m_title;
};
