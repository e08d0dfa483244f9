// The folder dialogs as the X server shows them, opened by real clicks
// (xdotool): the composer's "Choose folder…" in the notch and the settings
// window's "Choose…" for screenshots, both in the application's dark look.
#include "agents_tab/AgentsFooter.h"
#include "agents_tab/AgentsView.h"
#include "agents_tab/NewAgentView.h"
#include "app/PopoverView.h"
#include "app/SettingsRows.h"
#include "notch/NotchPanelController.h"
#include "settings/Settings.h"

#include "TestSupport.h"
#include "XvfbRoads.h"

#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using TestSupport::waitUntil;
using namespace XvfbRoads;

namespace {

// What the X server shows of a dialog once it is up: its most frequent colour
// and the share of light pixels.
struct Shown
{
    QColor ground;
    double light = 1;
};

// The dark fills of the windows (their background, the lists' base): dark,
// and not the black of a window the server has not painted yet.
bool painted(const QColor& ground)
{
    return ground.lightness() > 8 && ground.lightness() < 60;
}

class DialogsOnXvfb : public AppOnXvfb
{
protected:
    // Clicks the entry of the menu that is on the screen.
    static void clickEntry(const QString& title)
    {
        QMenu* menu = nullptr;
        QAction* entry = nullptr;
        waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* m = qobject_cast<QMenu*>(w);
                if (!m || !m->isVisible() || !m->windowHandle() || !m->windowHandle()->isExposed())
                    continue;
                for (QAction* a : m->actions())
                    if (a->text() == title) {
                        menu = m;
                        entry = a;
                    }
            }
            return entry != nullptr;
        });
        ASSERT_TRUE(entry) << "no menu entry " << title.toStdString();
        syncX();
        clickAt(menu->mapToGlobal(menu->actionGeometry(entry).center()));
    }

    // Looks at the next folder dialog as the screen shows it, then cancels it;
    // runs `open` to open it.
    static std::optional<Shown> lookAtDialog(const QString& name, const std::function<void()>& open)
    {
        std::optional<Shown> shown;
        TestSupport::whenModalDialogOpens([&](QDialog* dialog) {
            if (!qobject_cast<QFileDialog*>(dialog) || !QTest::qWaitForWindowExposed(dialog))
                return;
            TestSupport::drainEvents();
            syncX();
            const QRect frame = dialog->geometry();
            const QImage image
                = dialog->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
            TestSupport::saveSnapshot(image, name);
            const auto colours = TestSupport::colourCounts(image);
            if (!colours.isEmpty())
                shown = Shown {colours.first().first, TestSupport::lightShare(image)};
        });
        open();
        waitUntil([&] { return shown.has_value(); }, 15000);
        return shown;
    }
};

} // namespace

TEST_F(DialogsOnXvfb, BothFolderDialogsShowInTheDarkLook)
{
    harness.defaults.set(Settings::Keys::onboardingFinishedVersion.key(), 2);
    startOnScreen();
    ASSERT_FALSE(HasFatalFailure());
    auto* tab = openTab<AgentsView>(QStringLiteral("Agents"));
    ASSERT_TRUE(tab);
    AgentsFooter* footer = tab->findChild<AgentsFooter*>();
    ASSERT_TRUE(footer);
    ASSERT_TRUE(waitUntil([&] { return acceptsClicks(footer->newAgentButton()); }));
    syncX();
    clickAt(centerOf(footer->newAgentButton()));
    NewAgentView* composer = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        composer = tab->findChild<NewAgentView*>();
        return composer && composer->isVisible() && !composer->model().isLoading();
    }));
    ASSERT_TRUE(waitUntil([&] { return acceptsClicks(composer->projectMenu()); }));
    const auto composerDialog = lookAtDialog(QStringLiteral("xvfb-composer-choose-folder"), [&] {
        click(composer->projectMenu());
        clickEntry(QStringLiteral("Choose folder\u2026"));
    });
    ASSERT_TRUE(composerDialog.has_value()) << "no folder dialog came from the composer";
    EXPECT_TRUE(painted(composerDialog->ground)) << composerDialog->ground.name().toStdString();
    EXPECT_LT(composerDialog->light, 0.05);

    QPointer<PopoverView> settings;
    PopoverView::present(settings, app().settingsParts(), app().settingsServices());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings.data()));
    auto* folderButton = settings->screenshotFolderRow()->findChild<PlainButton*>();
    ASSERT_TRUE(folderButton);
    const auto settingsDialog = lookAtDialog(QStringLiteral("xvfb-settings-choose-folder"), [&] {
        click(folderButton);
        clickEntry(QStringLiteral("Choose\u2026"));
    });
    ASSERT_TRUE(settingsDialog.has_value()) << "no folder dialog came from the settings";
    EXPECT_TRUE(painted(settingsDialog->ground)) << settingsDialog->ground.name().toStdString();
    EXPECT_LT(settingsDialog->light, 0.05);
    delete settings.data();
}
