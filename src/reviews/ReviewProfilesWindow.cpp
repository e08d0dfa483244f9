#include "reviews/ReviewProfilesWindow.h"

ReviewProfilesWindow& ReviewProfilesWindow::shared()
{
    static ReviewProfilesWindow* window = new ReviewProfilesWindow; // lives until the process ends
    return *window;
}

void ReviewProfilesWindow::show(const std::optional<QString>&)
{
    // Placeholder: the editor window comes with the reviewer profiles.
}
