#pragma once

#include "AgentsTestUtil.h"
#include "TestSupport.h"

#include "agents/Agents.h"

#include <QString>
#include <QWidget>

// Shared helpers of the Agents tab tests.
namespace AgentsTabTest {

using AgentsTest::session;
using TestSupport::fixture;

// Lays the widget out at a size and, when QUORBEL_SNAPSHOT_DIR is set, saves
// its image there under `name`.
void snapshot(QWidget* widget, const QString& name, QSize size = QSize(560, 0));

// Texts of every visible kit label and QLabel below `root`, in tree order.
using TestSupport::visibleTexts;
bool showsText(QWidget* root, const QString& text);

} // namespace AgentsTabTest
