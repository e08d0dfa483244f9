/*
 * Builds a seccomp filter with libseccomp and returns it as a compiled program in a memory file,
 * or an error text when a step fails. Calls are allowed by default; the rules make key management,
 * new user namespaces, clone3 and sockets of unlisted families fail with an errno. The rules have
 * to be complete before the export, and the filter is not loaded into the calling process here.
 */
#include "platform/SandboxFilter.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SandboxFilter {

Made make()
{
    Made made;
    // libseccomp returns negative errno values, so the other callers negate theirs to match, and
    // strerror gets the positive one back: -ENOMEM is looked up as ENOMEM.
    const auto fail = [&made](const char* what, int rc) {
        made.program = ChildProcess::Descriptor();
        made.error = QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(-rc));
        return std::move(made);
    };
    const std::unique_ptr<void, void (*)(scmp_filter_ctx)> filter(seccomp_init(SCMP_ACT_ALLOW), seccomp_release);
    if (!filter)
        return fail("seccomp_init", -ENOMEM);
    scmp_filter_ctx ctx = filter.get();
    for (const int call : {SCMP_SYS(keyctl), SCMP_SYS(add_key), SCMP_SYS(request_key)})
        if (const int rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 0); rc < 0)
            return fail("seccomp_rule_add", rc);
    const scmp_datum_t newUser = CLONE_NEWUSER;
    // The masked compare looks at the CLONE_NEWUSER bit alone: it matches whatever other flags are
    // set, while ordinary forks and threads made with clone still pass.
    for (const int call : {SCMP_SYS(unshare), SCMP_SYS(clone)})
        if (const int rc
            = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), call, 1, SCMP_A0(SCMP_CMP_MASKED_EQ, newUser, newUser));
            rc < 0)
            return fail("seccomp_rule_add", rc);
    // clone3 takes its flags through a pointer, which a seccomp filter can't follow, so the whole
    // call is refused. ENOSYS, unlike EPERM, makes the C library fall back to clone, where the
    // flags can be checked.
    if (const int rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0); rc < 0)
        return fail("seccomp_rule_add", rc);
    // Every family between the allowed ones, and all above the last.
    const auto refuseFamily = [ctx](scmp_compare op, int family) {
        return seccomp_rule_add(
            ctx, SCMP_ACT_ERRNO(EAFNOSUPPORT), SCMP_SYS(socket), 1, SCMP_A0(op, scmp_datum_t(family), scmp_datum_t(0)));
    };
    // The list has to be in ascending order for the gaps to come out right. With 1, 2, 10 and 16
    // on Linux, families 3 to 9 and 11 to 15 get a rule each, and one more covers all above 16.
    int previous = AF_UNSPEC;
    for (const int allowed : {AF_UNIX, AF_INET, AF_INET6, AF_NETLINK}) {
        for (int family = previous + 1; family < allowed; ++family)
            if (const int rc = refuseFamily(SCMP_CMP_EQ, family); rc < 0)
                return fail("seccomp_rule_add", rc);
        previous = allowed;
    }
    if (const int rc = refuseFamily(SCMP_CMP_GT, previous); rc < 0)
        return fail("seccomp_rule_add", rc);

    // Compiled into a scratch file, then handed on sealed.
    const ChildProcess::Descriptor scratch(::memfd_create("seccomp-export", MFD_CLOEXEC));
    if (!scratch.isValid())
        return fail("memfd_create", -errno);
    if (const int rc = seccomp_export_bpf(ctx, scratch.get()); rc < 0)
        return fail("seccomp_export_bpf", rc);
    QByteArray bytes;
    char buffer[4096];
    // Reads by explicit offset, because the export left the file position at the end.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(scratch.get(), buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("read", -errno);
        if (n == 0)
            break;
        bytes.append(buffer, n);
        at += n;
    }
    made.program = ChildProcess::memoryFile(bytes);
    if (!made.program.isValid() || bytes.isEmpty())
        return fail("memfd_create", -ENOMEM);
    return made;
}

} // namespace SandboxFilter
