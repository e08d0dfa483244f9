#include "agents/HookToken.h"

#include "agents/Logging.h"
#include "platform/PrivateFile.h"
#include "platform/SecureRandom.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"

#include <QHash>
#include <QMutex>

namespace HookToken {

namespace {

// Tokens the store refused to keep, by store file, so one run uses one token.
QMutex s_mutex;
QHash<QString, QString> s_unstored;

} // namespace

bool isWellFormed(const QString& token)
{
    if (token.size() != 48)
        return false;
    for (const QChar c : token) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

QString make()
{
    return QString::fromLatin1(SecureRandom::bytes(24).toHex());
}

QString get(SecureStore& store, UserDefaults& defaults, bool* made)
{
    if (made)
        *made = false;
    QMutexLocker lock(&s_mutex);
    if (const auto it = s_unstored.constFind(store.filePath()); it != s_unstored.constEnd())
        return *it;

    if (const auto stored = store.value(storage.key())) {
        const QString token = QString::fromLatin1(*stored);
        if (isWellFormed(token))
            return token;
        qCWarning(lcHooks) << "the stored hook token is malformed; making a new one";
    }

    QString token;
    bool fromDefaults = false;
    if (storage.isStored(defaults)) {
        const QString old = storage.read(defaults);
        if (isWellFormed(old)) {
            token = old;
            fromDefaults = true;
        } else {
            // It would go into a shell command line: only the exact form is trusted.
            qCWarning(lcHooks) << "discarding a malformed hook token from the user defaults";
            storage.remove(defaults);
        }
    }
    if (token.isEmpty()) {
        token = make();
        if (made)
            *made = true;
    }

    if (store.setValue(storage.key(), token.toLatin1())) {
        if (fromDefaults)
            storage.remove(defaults);
    } else {
        // Keep the old copy where it is so the next run still finds it.
        qCWarning(lcHooks) << "the secure store refused the hook token; it lasts for this run only";
        s_unstored.insert(store.filePath(), token);
    }
    return token;
}

bool writeHeaderFile(const QString& path, const QString& token)
{
    const QByteArray line = "X-Sarnwick-Token: " + token.toLatin1() + '\n';
    return PrivateFile::replace(path, line).ok();
}

} // namespace HookToken
