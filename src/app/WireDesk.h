#pragma once

#include <memory>

class AppAssembly;
class NowPlaying;
class Screenshots;
class Shelf;

// The desk's models: now playing, the shelf and the screenshots offered to
// agents. What they ask of the notch is answered by its presence, never by
// the notch itself.
struct DeskParts final
{
    explicit DeskParts(AppAssembly& app);
    ~DeskParts();

    // Once the notch is made: it watches for screenshots while it runs and shows their offer.
    void followNotch(AppAssembly& app);

    std::unique_ptr<NowPlaying> nowPlaying;
    std::unique_ptr<Shelf> shelf;
    std::unique_ptr<Screenshots> screenshots;
};
