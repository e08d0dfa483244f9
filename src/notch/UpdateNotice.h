#pragma once

#include <QObject>
#include <QString>

#include <optional>

// What the notch shows of software updates: a newer release waiting to be
// announced, and the way to it. The application's updater is one.
class UpdateNotice : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The version of a newer release waiting to be announced.
    virtual const std::optional<QString>& available() const = 0;
    // Checks at once and leads the user to the newer release.
    virtual void checkNow() = 0;

Q_SIGNALS:
    void availableChanged();
};
