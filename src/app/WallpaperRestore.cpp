#include "app/WallpaperRestore.h"

WallpaperRestore& WallpaperRestore::shared()
{
    static WallpaperRestore* restore = new WallpaperRestore; // lives until the process ends
    return *restore;
}

void WallpaperRestore::start()
{
    // The index of replaced pictures is read and restored with the wallpaper work.
    m_started = true;
}
