#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

// Runs fn on a later turn of the main queue, unless `context` is gone by then.
template <typename Fn> void laterOn(QObject* context, Fn fn)
{
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}
