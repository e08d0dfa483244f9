#include "desk/NowPlaying.h"

NowPlaying::NowPlaying(QObject* parent)
    : QObject(parent)
{
}

NowPlaying::~NowPlaying() = default;

bool NowPlaying::hasContent() const
{
    return !m_title.isEmpty();
}
