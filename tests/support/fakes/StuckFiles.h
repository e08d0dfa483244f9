#pragma once

#include <QString>

// Makes the removal of one path fail as it does where the file cannot go (a
// read-only mount, a file made immutable): unlink(2) and unlinkat(2) of that
// very path fail with the error given, for the product's calls and Qt's alike.
// Every other removal, and every removal while no Scope lives, goes to the
// system as it is.
namespace StuckFiles {

class Scope final
{
public:
    explicit Scope(const QString& path, int error);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
};

// The removals refused so far in this process.
int refusedCalls();

} // namespace StuckFiles
