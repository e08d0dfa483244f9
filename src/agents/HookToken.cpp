#include "agents/HookToken.h"

#include "agents/Logging.h"
#include "platform/SecureRandom.h"
#include "platform/SecureStore.h"
#include "platform/UserDefaults.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const QByteArray target = QFile::encodeName(path);
    const QByteArray line = "X-Sarnwick-Token: " + token.toLatin1() + '\n';
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray prefix = target.left(slash + 1) + '.' + target.mid(slash + 1) + ".tmp-";
    // A file made new for it (never one reached through a link, nor one another
    // program opened first), then renamed over whatever stands at the path: a
    // link there is replaced, not followed.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray temp = prefix + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        bool ok = ::fchmod(fd, 0600) == 0;
        for (qsizetype written = 0; ok && written < line.size();) {
            const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0;
            written += ok ? n : 0;
        }
        ok = ok && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        if (ok && ::rename(temp.constData(), target.constData()) == 0)
            return true;
        ::unlink(temp.constData());
        return false;
    }
    return false;
}

} // namespace HookToken
