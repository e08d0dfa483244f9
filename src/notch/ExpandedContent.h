#pragma once

#include "notch/NotchPanelController.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;
class TabButton;
class UpdateButton;

// The open notch: the tab row along the top edge on both sides of the camera
// housing, and below it the selected tab's view.
class ExpandedContent final : public QWidget
{
    Q_OBJECT
public:
    ExpandedContent(NotchPanelController& controller, QWidget* parent = nullptr);

    // Re-reads the controller: selection, badges, dots, the update capsule and the tab's view.
    void refresh();
    // Puts the keyboard on the selected tab's button.
    void focusSelectedTab();
    // Selects the tab `by` places along the row (wrapping), with the keyboard on its button.
    void stepTab(int by);

    TabButton* tabButton(NotchPanelController::Tab tab) const { return m_buttons.value(tab); }
    UpdateButton* updateButton() const { return m_update; }
    QWidget* tabView() const { return m_tabView; }
    QWidget* housingBlock() const { return m_housing; }

    // What a tab's button shows, from the controller's models.
    static int badge(const NotchPanelController& controller, NotchPanelController::Tab tab);
    static std::optional<QColor> dot(const NotchPanelController& controller, NotchPanelController::Tab tab);

    // The view shown for a tab. Tabs whose views have not arrived yet show an
    // empty placeholder named "tab-" and the tab's title.
    static QWidget* makeTabView(NotchPanelController& controller, NotchPanelController::Tab tab);

    // Where Tab goes, in order: the selected tab (Left and Right choose among
    // them), the update capsule when shown, then the tab's view as it shows
    // its controls.
    QList<QWidget*> focusStops() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void rebuildRow();

    NotchPanelController& m_controller;
    QWidget* m_row = nullptr;
    QWidget* m_housing = nullptr;
    QWidget* m_tabFrame = nullptr;
    QWidget* m_tabView = nullptr;
    std::optional<NotchPanelController::Tab> m_shownTab;
    QHash<NotchPanelController::Tab, TabButton*> m_buttons;
    UpdateButton* m_update = nullptr;
    QWidget* m_updateGap = nullptr;
    QPointer<QObject> m_updaterSeen;
};
