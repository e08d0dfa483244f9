#pragma once

// Sets desktop pictures back to the ones the user had chosen before an earlier
// version replaced them with its own renders. One per process.
class WallpaperRestore final
{
public:
    static WallpaperRestore& shared();

    // Called once at start-up.
    void start();
    bool isStarted() const { return m_started; }

private:
    WallpaperRestore() = default;
    bool m_started = false;
};
