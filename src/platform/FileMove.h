#pragma once

#include <QString>

// Moves a file without ever replacing another: an existing destination makes
// the move fail with `exists`, and a move across file systems copies first and
// removes the original only once the copy is complete.
namespace FileMove {

enum class Result { moved, exists, failed };

struct Outcome
{
    Result result = Result::failed;
    QString error; // for `failed`: what went wrong
};

Outcome moveNoReplace(const QString& from, const QString& to);

} // namespace FileMove
