#pragma once

#include <QString>

#include <optional>

// Small text rules shared by the briefs and the merge.
namespace Brief {

struct Split
{
    QString line;
    std::optional<QString> next;
    bool operator==(const Split&) const = default;
};

// An agent's own recap as a brief line and, when it names one, the next step.
std::optional<Split> split(const QString& recap);

// Trimmed of white space and line breaks, without one trailing "."; none when empty.
std::optional<QString> trimmed(const QString& text);

// The first `count` user-perceived characters (grapheme clusters) of a text.
QString prefix(const QString& text, int count);

// The first sentence of an agent's message, without markdown marks or its full stop.
std::optional<QString> firstSentence(const QString& text);

} // namespace Brief
