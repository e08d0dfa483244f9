#include "platform/PrivateFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFile {

bool replace(const QString& path, QByteArrayView bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray prefix = target.left(slash + 1) + '.' + target.mid(slash + 1) + ".tmp-";
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray temp = prefix + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // Whatever the umask left out, the mode is exactly the owner's.
        bool ok = ::fchmod(fd, 0600) == 0;
        for (qsizetype written = 0; ok && written < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + written, size_t(bytes.size() - written));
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

} // namespace PrivateFile
